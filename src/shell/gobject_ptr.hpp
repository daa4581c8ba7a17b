#pragma once
// Owning handles for GLib objects and buffers.
#include "platform/handle.hpp"

#include <glib-object.h>

namespace lanxi {

template <class T>
using GObjectPtr = Handle<T, g_object_unref>;
using GCharPtr = Handle<gchar, g_free>;
using GErrorPtr = Handle<GError, g_error_free>;

}  // namespace lanxi
