// Result codes of the object model: success and failure codes as 32-bit
// numbers, the generic ones and those of the media framework.
#pragma once

#include <cstdint>

namespace kiso::com {

using HRESULT = int32_t;

// The sign bit decides: S_FALSE is 1 and counts as success, while 0x80004005 is negative and
// counts as failure. Testing a result against S_OK alone would treat the other success codes as
// errors.
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }
// Keeps the bit pattern while changing the type: 0x80004005 becomes -2147467259. Failure codes
// need it because their unsigned literals do not fit in int32_t, and brace or constant conversions
// could otherwise be rejected as narrowing.
constexpr HRESULT Code(uint32_t v) { return static_cast<HRESULT>(v); }

inline constexpr HRESULT S_OK = 0;
// Passes Succeeded, so a caller that cares about the difference has to compare with it.
// KisoCom_UnregisterClass returns it when nothing was removed, and CanUnloadNow when the server is
// still in use.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = Code(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = Code(0x80004002u);
inline constexpr HRESULT E_POINTER = Code(0x80004003u);
inline constexpr HRESULT E_ABORT = Code(0x80004004u);
inline constexpr HRESULT E_FAIL = Code(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = Code(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = Code(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = Code(0x80070057u);
// KisoCom_CreateInstance gives this when a class is neither built in nor in the process-wide map;
// a server's own table answers CLASS_E_CLASSNOTAVAILABLE instead.
inline constexpr HRESULT REGDB_E_CLASSNOTREG = Code(0x80040154u);
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = Code(0x80070490u);
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = Code(0x80070492u);

// Media framework.
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
inline constexpr HRESULT VFW_S_CANT_CUE = 0x00040268;
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;
// Setting the top bit of a success code does not give its failure partner: this one would become
// 0x8004022D, but VFW_E_DUPLICATE_NAME is 0x8004022F.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
// SELFREG_E_CLASS, 0x80040201, lies in the same number range, so read such a code together with
// the call that returned it.
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = Code(0x80040200u);
inline constexpr HRESULT VFW_E_NEED_OWNER = Code(0x80040202u);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = Code(0x80040204u);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = Code(0x80040207u);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = Code(0x80040208u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = Code(0x80040209u);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = Code(0x8004020Au);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = Code(0x8004020Du);
inline constexpr HRESULT VFW_E_BADALIGN = Code(0x8004020Eu);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = Code(0x8004020Fu);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = Code(0x80040210u);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = Code(0x80040211u);
inline constexpr HRESULT VFW_E_SIZENOTSET = Code(0x80040212u);
inline constexpr HRESULT VFW_E_NO_CLOCK = Code(0x80040213u);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = Code(0x8004022Au);
inline constexpr HRESULT VFW_E_WRONG_STATE = Code(0x80040227u);
inline constexpr HRESULT VFW_E_START_TIME_AFTER_END = Code(0x80040228u);
// The list is not in numeric order, 0x80040217 following 0x80040228 here, so compare a new code
// with every entry before adding it.
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = Code(0x80040217u);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = Code(0x80040218u);
inline constexpr HRESULT VFW_E_NOT_FOUND = Code(0x80040216u);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = Code(0x8004022Fu);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = Code(0x8004025Fu);
inline constexpr HRESULT VFW_E_NOT_STOPPED = Code(0x80040224u);
inline constexpr HRESULT VFW_E_TIMEOUT = Code(0x8004022Eu);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = Code(0x8004020Bu);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = Code(0x80040249u);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = Code(0x80040251u);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT_SET = Code(0x80040252u);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_RANGE = Code(0x80040255u);

}  // namespace kiso::com
