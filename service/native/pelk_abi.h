#pragma once
// The C interface of the maker's adapter library libpelk.so, as the service sees it: the record
// layouts passed and returned by value, and the signatures of the exported functions. The
// library ships no header for us, so the layouts are written down here and pinned by size and
// offset checks; a layout change on either side fails the build instead of corrupting memory.
#include <cstddef>
#include <cstdint>

namespace orv {

extern "C" {

// Result of every call: result 0 = success; json is a JSON object text owned by the library,
// or null. The text is released with PelkStrFree exactly once.
struct PelkJsonOut {
  int32_t result;
  char* json;
};

// Adapter input.
struct PelkAdapIn {
  int32_t flags;     // discovery method bits (flags word 1 for storage calls)
  int32_t portNum;   // port, phy or connector number, or -1
  char* rsrcPath;    // resource path the answer's URLs are built below
  char* adapId;      // adapter (function) id; "" for the discovery list
  void* reserved;    // always null
  uint8_t* data;     // firmware image bytes, or null
  int32_t dataLen;   // byte count of data
  int32_t pad;
};

// Storage input.
struct PelkStorIn {
  int32_t queryLevel;  // storage query level (4)
  int32_t targetId;    // target number or -1
  int32_t luId;        // logical unit number or -1
};

// Multipath input.
struct PelkMpIn {
  int32_t flags;      // always -1
  int32_t pad;
  char* rsrcPath;     // resource path
  char* mpdId;        // director id; "" for the director list
  char* psId;         // path-set id or null
  void* reserved1;    // always null
  void* reserved2;    // always null
  int32_t reserved3;  // always 0
  int32_t pad2;
};

using PelkStrFreeFn = void (*)(char*);
using PelkAdapFn = PelkJsonOut (*)(PelkAdapIn);
using PelkAdapIntFn = PelkJsonOut (*)(PelkAdapIn, int);
using PelkStorFn = PelkJsonOut (*)(PelkStorIn, PelkAdapIn);
using PelkMpFn = PelkJsonOut (*)(PelkMpIn);
using PelkNameFn = PelkJsonOut (*)(char*);

}  // extern "C"

static_assert(sizeof(PelkJsonOut) == 16);
static_assert(offsetof(PelkJsonOut, result) == 0);
static_assert(offsetof(PelkJsonOut, json) == 8);

static_assert(sizeof(PelkAdapIn) == 48);
static_assert(offsetof(PelkAdapIn, flags) == 0);
static_assert(offsetof(PelkAdapIn, portNum) == 4);
static_assert(offsetof(PelkAdapIn, rsrcPath) == 8);
static_assert(offsetof(PelkAdapIn, adapId) == 16);
static_assert(offsetof(PelkAdapIn, reserved) == 24);
static_assert(offsetof(PelkAdapIn, data) == 32);
static_assert(offsetof(PelkAdapIn, dataLen) == 40);

static_assert(sizeof(PelkStorIn) == 12);
static_assert(offsetof(PelkStorIn, queryLevel) == 0);
static_assert(offsetof(PelkStorIn, targetId) == 4);
static_assert(offsetof(PelkStorIn, luId) == 8);

static_assert(sizeof(PelkMpIn) == 56);
static_assert(offsetof(PelkMpIn, flags) == 0);
static_assert(offsetof(PelkMpIn, rsrcPath) == 8);
static_assert(offsetof(PelkMpIn, mpdId) == 16);
static_assert(offsetof(PelkMpIn, psId) == 24);
static_assert(offsetof(PelkMpIn, reserved1) == 32);
static_assert(offsetof(PelkMpIn, reserved2) == 40);
static_assert(offsetof(PelkMpIn, reserved3) == 48);

}  // namespace orv
