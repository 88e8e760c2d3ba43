// A stand-in for an older inspector library, with the binary interface the plug-in expects
// (checked here, inside the library): initInspector and getVersion, the function list's create,
// destroy and execute slots. The behaviour is chosen at build time (FAKE_*).
#include <plugin/InspectorManagerBase.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

extern "C" uint32_t initInspector(manager_func_list* a_functions, _inspector_func_list** a_list);
extern "C" const char* getVersion();

namespace {

int g_instance;
int g_inits;
manager_func_list* g_functions;

int Create(_instance_handle* a_handle)
{
#ifdef FAKE_CREATEFAIL
    (void)a_handle;
    return 5;
#else
    if (a_handle->reserved != nullptr || a_handle->instance != nullptr || a_handle->owner != nullptr)
        return 7;
    a_handle->instance = &g_instance;
    return 0;
#endif
}

void Destroy(_instance_handle* a_handle)
{
    a_handle->instance = nullptr;
}

int Execute(_instance_handle* a_handle, const char* a_request, void* a_zero)
{
    if (a_handle->instance != &g_instance || a_handle->owner == nullptr || a_zero != nullptr)
        return 6;
#ifdef FAKE_EXECFAIL
    return 4;
#endif
    char result[512];
    std::snprintf(result, sizeof(result), "result=1&request=%s&inits=%d", a_request ? a_request : "", g_inits);
#ifndef FAKE_NOCALLBACK
    g_functions->getURL(a_handle, "ignored");
    g_functions->sendResults(a_handle, result);
#endif
#ifdef FAKE_TWOCALLBACKS
    g_functions->sendResults(a_handle, "result=2");
#endif
    return 0;
}

// Slots 0 and 1 are never called by the plug-in.
_inspector_func_list g_list = {nullptr, nullptr, Create, Destroy, Execute};

} // namespace

extern "C" __attribute__((visibility("default"))) uint32_t initInspector(manager_func_list* a_functions,
                                                                         _inspector_func_list** a_list)
{
    // The record as the manager lays it out: size 24, callbacks at 8 and 16.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(a_functions);
    uint32_t size = 0;
    std::memcpy(&size, raw, 4);
    void* at8 = nullptr;
    void* at16 = nullptr;
    std::memcpy(&at8, raw + 8, sizeof(void*));
    std::memcpy(&at16, raw + 16, sizeof(void*));
    if (size != 24 || at8 == nullptr || at16 == nullptr || at8 == at16)
        return 3;
#ifdef FAKE_INITFAIL
    return 2;
#endif
    g_functions = a_functions;
    ++g_inits;
    *a_list = &g_list;
    return 0;
}

#ifndef FAKE_NOVERSION
extern "C" __attribute__((visibility("default"))) const char* getVersion()
{
    return "2.1.0.7";
}
#endif
