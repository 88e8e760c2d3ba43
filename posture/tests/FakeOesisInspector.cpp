// A stand-in OESIS inspector library for the tests, built once per variant (FAKE_VARIANT) and
// inspector API (FAKE_API). Its answer names the API and echoes the request.
//   ok       one answer, status 0          twice   two answers (the second counts), status 0
//   silent   no answer, status 0           fail    one answer, status 1
//   flip     status 0 on the first call, 1 on every later one
//   nocreate no CreateInspector export     null    CreateInspector gives no object
#include <posture/OesisInspector.h>

#include <cstring>
#include <string>

#define FAKE_IS(v) (std::strcmp(FAKE_VARIANT, v) == 0)

namespace {

class FakeInspector : public OesisInspectorObject {
public:
    int32_t Check(const char* a_pRequest, uint32_t a_nLength, OesisResultHandler* a_pHandler) override
    {
        const std::string answer =
            "OESIS API " + std::to_string(FAKE_API) + " answer to " + std::string(a_pRequest, a_nLength);
        ++m_nCalls;
        if (FAKE_IS("silent"))
            return 0;
        if (FAKE_IS("twice"))
            a_pHandler->Handle("first answer", 12);
        a_pHandler->Handle(answer.data(), static_cast<uint32_t>(answer.size()));
        if (FAKE_IS("fail"))
            return 1;
        if (FAKE_IS("flip"))
            return m_nCalls == 1 ? 0 : 1;
        return 0;
    }
    virtual ~FakeInspector() = default;

private:
    int m_nCalls = 0;
};

} // namespace

extern "C" {
OesisInspectorObject* CreateInspector();
void DeleteInspector(OesisInspectorObject* a_p);

#ifndef FAKE_NO_CREATE
__attribute__((visibility("default"))) OesisInspectorObject* CreateInspector()
{
    if (FAKE_IS("null"))
        return nullptr;
    return new FakeInspector;
}
#endif

__attribute__((visibility("default"))) void DeleteInspector(OesisInspectorObject* a_p)
{
    delete static_cast<FakeInspector*>(a_p);
}
}
