// The log parser of the log window: delivers its events as the notification
// LOG_PARSER_NOTIFICATION_v1 (sender: the parser's own sender object, user information
// {"LogParserStateKey": the event}), posted at once on the raising thread through that thread's
// notification queue. The window's thread-forwarding base moves it to the window's thread.
#pragma once

#include <services/LogParser.h>

extern const char* const LOG_PARSER_NOTIFICATION; // "LOG_PARSER_NOTIFICATION_v1"
extern const char* const LogParserStateKey;       // "LogParserStateKey"

class MacLogParser : public CLogParser {
public:
    explicit MacLogParser(CLogFilter& a_filter);
    ~MacLogParser() override;
    // The sender of this parser's notifications.
    const void* sender() const { return m_sender.get(); }

protected:
    void LogParserEvent(int a_nEvent) override;

private:
    std::unique_ptr<char> m_sender;
};
