#pragma once
// Owning handles for GLib objects and buffers.
#include "platform/handle.hpp"

#include <glib-object.h>

namespace lanxi {

template <class T>
using GObjectPtr = Handle<T, g_object_unref>;
using GCharPtr = Handle<gchar, g_free>;
using GErrorPtr = Handle<GError, g_error_free>;
// Holds a sunk reference: g_variant_ref_sink a floating value before handing it over.
using GVariantPtr = Handle<GVariant, g_variant_unref>;

}  // namespace lanxi
