// The OAuth 2.0 library's own logger, apart from the programs' process log. A record is built
// only when the manager exists and its level lets it through (OAUTH2_LOG checks both before
// anything is formatted); it is delivered to every handler whose level admits it when the
// record goes out of scope. Handlers run under the manager's mutex: they must not log here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace logger {

// A smaller number is more severe; 7 is the highest level one can configure.
enum log_level : uint32_t {
    off = 0,
    error = 2,
    warning = 3,
    info = 4,
    debug = 5,
    max_level = 7,
};

struct message {
    std::string text;
    log_level level;
    std::string file;
    std::string function;
    uint64_t line;
};

class log_handler {
public:
    explicit log_handler(log_level a_level) : m_level(a_level) {}
    virtual ~log_handler() = default;
    log_level level() const { return m_level; }
    virtual void log_message(const message& a_msg) = 0;

private:
    log_level m_level;
};

class std_function_proxy_handler : public log_handler {
public:
    using callable = std::function<void(const message&)>;
    std_function_proxy_handler(log_level a_level, callable a_fn) : log_handler(a_level), m_fn(std::move(a_fn)) {}
    void log_message(const message& a_msg) override { m_fn(a_msg); }

private:
    callable m_fn;
};

class log_manager {
public:
    // Created on first use; lives until program exit.
    static log_manager& get();
    // True from the manager's creation until its destructor has started.
    static bool exists_();

    void add_handler(const std::shared_ptr<log_handler>& a_handler);
    void remove_handler(const std::shared_ptr<log_handler>& a_handler);
    log_level level() const;
    void deliver(const message& a_msg);

    ~log_manager();

private:
    log_manager() = default;
    std::vector<std::shared_ptr<log_handler>> m_handlers;
    log_level m_level = max_level;
    mutable std::mutex m_mutex;
};

// One record: collects the text through the stream, delivers it in the destructor.
class log {
public:
    log(log_level a_level, const char* a_file, uint64_t a_line, const char* a_function)
        : m_level(a_level), m_file(a_file ? a_file : ""), m_line(a_line), m_function(a_function ? a_function : "")
    {
    }
    ~log();
    log(const log&) = delete;
    log& operator=(const log&) = delete;
    std::ostringstream& stream() { return m_stream; }

private:
    log_level m_level;
    std::string m_file;
    uint64_t m_line;
    std::string m_function;
    std::ostringstream m_stream;
};

// True when a record of this level would be built at all.
inline bool enabled(log_level a_level)
{
    return log_manager::exists_() && log_manager::get().level() >= a_level;
}

} // namespace logger

// OAUTH2_LOG(logger::error) << "text" << value;  nothing is formatted when nobody listens.
#define OAUTH2_LOG(level_)            \
    if (!::logger::enabled(level_)) { \
    } else                            \
        ::logger::log((level_), __FILE__, __LINE__, __func__).stream()

// The host program's log function (OAuth2SetLogFunction): level, text, line, function, file.
using OAuth2LogFunction = void (*)(uint16_t a_level, const char* a_text, uint32_t a_line, const char* a_function,
                                   const char* a_file);

class GlobalLogHandlerHolder {
public:
    static GlobalLogHandlerHolder instance_;
    static bool exists_;

    ~GlobalLogHandlerHolder();
    void SetLogFunction(OAuth2LogFunction a_fn, uint32_t a_level);
    void ClearLogFunction();

private:
    std::shared_ptr<logger::log_handler> m_handler;
};
