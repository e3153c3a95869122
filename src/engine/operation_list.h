// The operation list as the C++ code sees it: the X-macro lists written from
// src/engine/operations.toml (engine/operations.inc in the build tree) and the
// two helpers that unpack their parenthesised columns.
//
//   #define DECLARE(IFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS, ...)
//     ENGINE_RET NAME ENGINE_PARAMS;
//   FW_ENGINE_OPERATIONS(DECLARE)
//
// Lists: FW_ENGINE_OPERATIONS (every operation), FW_FRAMED_OPERATIONS (those
// with a frame row), FW_C_EXPORTS (the library's C exports) and
// FW_INTERFACE_<interface> (one automation interface, in dispatch-id order).
#pragma once

#include "engine/operations.inc"

// FW_UNPAREN (a, b) is a, b.
#define FW_UNPAREN(...) __VA_ARGS__
// FW_COMMA_ARGS (a, b) is , a, b; () is nothing.
#define FW_COMMA_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
