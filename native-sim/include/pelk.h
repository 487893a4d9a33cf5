/* pelk.h - C interface of the native adapter library (libpelk.so).
 *
 * Every function takes its input records by value and returns a PelkJsonOut by value.
 * The JSON text in PelkJsonOut.json belongs to the library; the caller releases it with
 * PelkStrFree exactly once. Inputs belong to the caller; the library keeps no pointer to
 * them after a call returns. Texts are UTF-8 and NUL-terminated.
 */
#ifndef PELK_H
#define PELK_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define PELK_API __attribute__((visibility("default")))
#else
#define PELK_API
#endif

#ifdef __cplusplus
extern "C" {
#define PELK_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PELK_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Result of every call: result 0 = success; json is a JSON object text or NULL. */
typedef struct PelkJsonOut {
  int32_t result; /* 0 */
  char* json;     /* 8 */
} PelkJsonOut;

/* Adapter input. */
typedef struct PelkAdapIn {
  int32_t flags;      /* 0: discovery method bits */
  int32_t elemNum;    /* 4: port, phy or connector number, or -1 */
  char* rsrcPath;     /* 8: resource path the answer's URLs are built below */
  char* adapId;       /* 16: adapter (function) id; "" for the discovery list */
  void* reserved;     /* 24: NULL */
  uint8_t* data;      /* 32: data (firmware image) or NULL */
  int32_t dataLen;    /* 40: byte count of data */
  int32_t pad;        /* 44 */
} PelkAdapIn;

/* Storage input. */
typedef struct PelkStorIn {
  int32_t queryLevel; /* 0: storage query level, 4 */
  int32_t targetNum;  /* 4: target number or -1 */
  int32_t luNum;      /* 8: logical unit number or -1 */
} PelkStorIn;

/* Multipath input. */
typedef struct PelkMpIn {
  int32_t flags;      /* 0: -1 */
  int32_t pad;        /* 4 */
  char* rsrcPath;     /* 8: resource path */
  char* mpdId;        /* 16: director id; "" for the director list */
  char* psId;         /* 24: path-set id or NULL */
  void* reserved1;    /* 32: NULL */
  void* reserved2;    /* 40: NULL */
  int32_t reserved3;  /* 48: 0 */
  int32_t pad2;       /* 52 */
} PelkMpIn;

PELK_STATIC_ASSERT(sizeof(PelkJsonOut) == 16, "PelkJsonOut is 16 bytes");
PELK_STATIC_ASSERT(offsetof(PelkJsonOut, result) == 0, "PelkJsonOut.result at 0");
PELK_STATIC_ASSERT(offsetof(PelkJsonOut, json) == 8, "PelkJsonOut.json at 8");

PELK_STATIC_ASSERT(sizeof(PelkAdapIn) == 48, "PelkAdapIn is 48 bytes");
PELK_STATIC_ASSERT(offsetof(PelkAdapIn, flags) == 0, "PelkAdapIn.flags at 0");
PELK_STATIC_ASSERT(offsetof(PelkAdapIn, elemNum) == 4, "PelkAdapIn.elemNum at 4");
PELK_STATIC_ASSERT(offsetof(PelkAdapIn, rsrcPath) == 8, "PelkAdapIn.rsrcPath at 8");
PELK_STATIC_ASSERT(offsetof(PelkAdapIn, adapId) == 16, "PelkAdapIn.adapId at 16");
PELK_STATIC_ASSERT(offsetof(PelkAdapIn, reserved) == 24, "PelkAdapIn.reserved at 24");
PELK_STATIC_ASSERT(offsetof(PelkAdapIn, data) == 32, "PelkAdapIn.data at 32");
PELK_STATIC_ASSERT(offsetof(PelkAdapIn, dataLen) == 40, "PelkAdapIn.dataLen at 40");

PELK_STATIC_ASSERT(sizeof(PelkStorIn) == 12, "PelkStorIn is 12 bytes");
PELK_STATIC_ASSERT(offsetof(PelkStorIn, queryLevel) == 0, "PelkStorIn.queryLevel at 0");
PELK_STATIC_ASSERT(offsetof(PelkStorIn, targetNum) == 4, "PelkStorIn.targetNum at 4");
PELK_STATIC_ASSERT(offsetof(PelkStorIn, luNum) == 8, "PelkStorIn.luNum at 8");

PELK_STATIC_ASSERT(sizeof(PelkMpIn) == 56, "PelkMpIn is 56 bytes");
PELK_STATIC_ASSERT(offsetof(PelkMpIn, flags) == 0, "PelkMpIn.flags at 0");
PELK_STATIC_ASSERT(offsetof(PelkMpIn, rsrcPath) == 8, "PelkMpIn.rsrcPath at 8");
PELK_STATIC_ASSERT(offsetof(PelkMpIn, mpdId) == 16, "PelkMpIn.mpdId at 16");
PELK_STATIC_ASSERT(offsetof(PelkMpIn, psId) == 24, "PelkMpIn.psId at 24");
PELK_STATIC_ASSERT(offsetof(PelkMpIn, reserved1) == 32, "PelkMpIn.reserved1 at 32");
PELK_STATIC_ASSERT(offsetof(PelkMpIn, reserved2) == 40, "PelkMpIn.reserved2 at 40");
PELK_STATIC_ASSERT(offsetof(PelkMpIn, reserved3) == 48, "PelkMpIn.reserved3 at 48");

/* Releases a text returned by the library (NULL is ignored). */
PELK_API void PelkStrFree(char* text);

/* Adapter functions and their ports, phys and connectors. */
PELK_API PelkJsonOut PelkAdapDiscList(PelkAdapIn in);
PELK_API PelkJsonOut PelkAdapGetInfo(PelkAdapIn in);
PELK_API PelkJsonOut PelkAdapPortGetInfo(PelkAdapIn in);
PELK_API PelkJsonOut PelkAdapPhyGetInfo(PelkAdapIn in);
PELK_API PelkJsonOut PelkAdapPhyResetStats(PelkAdapIn in);
PELK_API PelkJsonOut PelkAdapConnGetInfo(PelkAdapIn in);
PELK_API PelkJsonOut PelkAdapUpdFlash(PelkAdapIn in);
PELK_API PelkJsonOut PelkAdapLocateBeacon(PelkAdapIn in, int start);

/* Storage targets and logical units. */
PELK_API PelkJsonOut PelkStorDiscList(PelkStorIn stor, PelkAdapIn adap);
PELK_API PelkJsonOut PelkStorTargGetInfo(PelkStorIn stor, PelkAdapIn adap);
PELK_API PelkJsonOut PelkStorLuGetInfo(PelkStorIn stor, PelkAdapIn adap);

/* Multipath directors and path sets. */
PELK_API PelkJsonOut PelkMpdDiscList(PelkMpIn in);
PELK_API PelkJsonOut PelkMpdGetInfo(PelkMpIn in);
PELK_API PelkJsonOut PelkMpdRescan(PelkMpIn in);
PELK_API PelkJsonOut PelkMpCfgFileSave(PelkMpIn in);
PELK_API PelkJsonOut PelkMpPsDiscList(PelkMpIn in);
PELK_API PelkJsonOut PelkMpPsGetInfo(PelkMpIn in);
PELK_API PelkJsonOut PelkMpPsResetStats(PelkMpIn in);
PELK_API PelkJsonOut PelkMpPsCommitCfg(PelkMpIn in);
PELK_API PelkJsonOut PelkMpPsDeleteCfg(PelkMpIn in);

/* Network statistics of a vendor network adapter, by device name. */
PELK_API PelkJsonOut PelkMlxGetPhyStats(char* name);

#ifdef __cplusplus
}
#endif

#endif /* PELK_H */
