// Every record of the library's logger while the object lives, for assertions on log lines.
#pragma once

#include <oauth2/logger.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct LogCapture {
    std::mutex mutex;
    std::vector<logger::message> records;
    std::shared_ptr<logger::log_handler> handler;

    LogCapture()
    {
        handler =
            std::make_shared<logger::std_function_proxy_handler>(logger::max_level, [this](const logger::message& m) {
                std::lock_guard<std::mutex> lock(mutex);
                records.push_back(m);
            });
        logger::log_manager::get().add_handler(handler);
    }
    ~LogCapture() { logger::log_manager::get().remove_handler(handler); }

    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records.size();
    }
    std::string last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records.empty() ? std::string() : records.back().text;
    }
    bool has(const std::string& a_prefix)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& r : records)
            if (r.text.rfind(a_prefix, 0) == 0)
                return true;
        return false;
    }
};
