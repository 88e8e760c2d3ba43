// URecordingEventHandler: an event handler that records every HandleEvent call (the five
// arguments, the description copied) and answers with a fixed result, after running an
// optional action that may write through the context pointers as a host's handler would.
#pragma once

#include <tunnel/IUEventHandler.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct URecordedEvent {
    DWORD type;
    DWORD param;
    const void* ctx1;
    const void* ctx2;
    bool hasDescription;
    std::string description;
};

class URecordingEventHandler : public IUEventHandler {
public:
    using Action = std::function<int(DWORD, DWORD, const void*, const void*, const char*)>;

    explicit URecordingEventHandler(int a_nAnswer = 0) : m_nAnswer(a_nAnswer) {}

    int HandleEvent(DWORD a_nType, DWORD a_nParam, const void* a_pContext1, const void* a_pContext2,
                    const char* a_pszDescription) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back({a_nType, a_nParam, a_pContext1, a_pContext2, a_pszDescription != nullptr,
                                a_pszDescription != nullptr ? a_pszDescription : ""});
        }
        if (m_action)
            return m_action(a_nType, a_nParam, a_pContext1, a_pContext2, a_pszDescription);
        return m_nAnswer;
    }
    IUEventHandler2* getEventHandler2() override { return nullptr; }

    void setAnswer(int a_nAnswer) { m_nAnswer = a_nAnswer; }
    // The action's result is the answer.
    void setAction(Action a_action) { m_action = std::move(a_action); }
    std::vector<URecordedEvent> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    int count(DWORD a_nType)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& e : m_events)
            n += e.type == a_nType ? 1 : 0;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    int m_nAnswer;
    Action m_action;
    std::mutex m_mutex;
    std::vector<URecordedEvent> m_events;
};
