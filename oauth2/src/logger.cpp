#include <oauth2/logger.h>

#include <algorithm>
#include <atomic>

namespace logger {

namespace {
std::atomic<bool> g_managerAlive{false};
} // namespace

log_manager& log_manager::get()
{
    static log_manager s_manager;
    g_managerAlive.store(true, std::memory_order_release);
    return s_manager;
}

bool log_manager::exists_()
{
    return g_managerAlive.load(std::memory_order_acquire);
}

log_manager::~log_manager()
{
    g_managerAlive.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.clear();
    m_level = off;
}

void log_manager::add_handler(const std::shared_ptr<log_handler>& a_handler)
{
    if (!a_handler)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (a_handler->level() > m_level)
        m_level = a_handler->level();
    if (std::find(m_handlers.begin(), m_handlers.end(), a_handler) != m_handlers.end())
        return;
    m_handlers.push_back(a_handler);
}

void log_manager::remove_handler(const std::shared_ptr<log_handler>& a_handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_handlers.begin(), m_handlers.end(), a_handler);
    if (it != m_handlers.end())
        m_handlers.erase(it);
    log_level highest = off;
    for (const auto& h : m_handlers)
        highest = std::max(highest, h->level());
    m_level = highest;
}

log_level log_manager::level() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_level;
}

void log_manager::deliver(const message& a_msg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& h : m_handlers)
        if (h->level() >= a_msg.level)
            h->log_message(a_msg);
}

log::~log()
{
    // An exception escaping a handler ends the program: a destructor is noexcept.
    if (!log_manager::exists_())
        return;
    log_manager::get().deliver(message{m_stream.str(), m_level, m_file, m_function, m_line});
}

} // namespace logger

GlobalLogHandlerHolder GlobalLogHandlerHolder::instance_;
bool GlobalLogHandlerHolder::exists_ = true;

GlobalLogHandlerHolder::~GlobalLogHandlerHolder()
{
    exists_ = false;
    ClearLogFunction();
}

void GlobalLogHandlerHolder::SetLogFunction(OAuth2LogFunction a_fn, uint32_t a_level)
{
    ClearLogFunction();
    if (!a_fn || a_level == 0)
        return;
    auto handler = std::make_shared<logger::std_function_proxy_handler>(
        static_cast<logger::log_level>(a_level), [a_fn](const logger::message& a_msg) {
            a_fn(static_cast<uint16_t>(a_msg.level), a_msg.text.c_str(), static_cast<uint32_t>(a_msg.line),
                 a_msg.function.c_str(), a_msg.file.c_str());
        });
    m_handler = handler;
    logger::log_manager::get().add_handler(m_handler);
}

void GlobalLogHandlerHolder::ClearLogFunction()
{
    if (!m_handler)
        return;
    if (logger::log_manager::exists_())
        logger::log_manager::get().remove_handler(m_handler);
    m_handler.reset();
}
