#include <desktop/MacLogParser.h>

#include <foundation/UNotificationCenter.h>

const char* const LOG_PARSER_NOTIFICATION = "LOG_PARSER_NOTIFICATION_v1";
const char* const LogParserStateKey = "LogParserStateKey";

MacLogParser::MacLogParser(CLogFilter& a_filter) : CLogParser(a_filter), m_sender(std::make_unique<char>(0)) {}

MacLogParser::~MacLogParser()
{
    // The worker must not raise an event into a half-destroyed parser.
    StopWorker();
}

void MacLogParser::LogParserEvent(int a_nEvent)
{
    foundation::UNotificationQueue::defaultQueue().enqueueNotification(
        foundation::makeNotification(QString::fromLatin1(LOG_PARSER_NOTIFICATION), m_sender.get(),
                                     {{QString::fromLatin1(LogParserStateKey), static_cast<qint64>(a_nEvent)}}),
        foundation::UNotificationQueue::PostNow);
}
