// What the posture server and an OESIS inspector library agree on: two unmangled entry points
// and an object whose first virtual function runs a check. The library must hand its answer to
// the handler (any number of times; the last answer counts) before that call returns. Both
// requests and answers are opaque bytes between the gateway's policy and the library.
#pragma once

#include <cstdint>

class OesisResultHandler {
public:
    virtual void Handle(const char* a_pData, uint32_t a_nLength) = 0;
    virtual ~OesisResultHandler() = default;
};

class OesisInspectorObject {
public:
    // → 0 when the check passed.
    virtual int32_t Check(const char* a_pRequest, uint32_t a_nLength, OesisResultHandler* a_pHandler) = 0;

protected:
    ~OesisInspectorObject() = default; // released only through DeleteInspector
};

extern "C" {
typedef OesisInspectorObject* (*OesisCreateInspectorFn)();
typedef void (*OesisDeleteInspectorFn)(OesisInspectorObject*);
}

inline constexpr char kOesisCreateInspector[] = "CreateInspector";
inline constexpr char kOesisDeleteInspector[] = "DeleteInspector";
