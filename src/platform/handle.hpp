#pragma once
// One owning handle for every C library object: `Handle<T, release>` holds a
// `T*` and passes it to `release` when the holder lets it go.
#include <memory>

namespace lanxi {

template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* object) const {
        if (object) Release(object);
    }
};

template <class T, auto Release>
using Handle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace lanxi
