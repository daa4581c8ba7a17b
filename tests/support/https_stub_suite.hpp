#pragma once
// A test suite's one HTTPS stub and one client sent to it, made once for the
// whole suite rather than for each test.
#include "https_stub.hpp"
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace lanxi::test {

// The stub also listens for plain HTTP and plain TCP, so that a case sees
// whether the client ever leaves HTTPS. `settings` are the client settings of
// the code under test, routed to the stub.
template <const HttpClientSettings& settings>
class HttpsStubSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        HttpsStub::Options options;
        options.plain_http = true;
        options.plain_tcp = true;
        stub_ = std::make_unique<HttpsStub>(options);
        client_ = std::make_unique<HttpClient>(settings.routed(stub_->routing()));
    }
    static void TearDownTestSuite() {
        client_.reset();
        stub_.reset();
    }

    static inline std::unique_ptr<HttpsStub> stub_;
    static inline std::unique_ptr<HttpClient> client_;
};

}  // namespace lanxi::test
