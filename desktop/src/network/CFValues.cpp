#include <desktop/CFValues.h>

#include <vector>

QString qtString(CFTypeRef a_value)
{
    if (!a_value || CFGetTypeID(a_value) != CFStringGetTypeID())
        return QString();
    auto str = static_cast<CFStringRef>(a_value);
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(str), kCFStringEncodingUTF8) + 1;
    std::vector<char> buf(static_cast<size_t>(size));
    if (!CFStringGetCString(str, buf.data(), size, kCFStringEncodingUTF8))
        return QString();
    return QString::fromUtf8(buf.data());
}

QVariant qtValue(CFTypeRef a_value)
{
    if (!a_value)
        return QVariant();
    const CFTypeID type = CFGetTypeID(a_value);
    if (type == CFStringGetTypeID())
        return qtString(a_value);
    if (type == CFBooleanGetTypeID())
        return static_cast<bool>(CFBooleanGetValue(static_cast<CFBooleanRef>(a_value)));
    if (type == CFNumberGetTypeID()) {
        auto num = static_cast<CFNumberRef>(a_value);
        if (CFNumberIsFloatType(num)) {
            double d = 0;
            CFNumberGetValue(num, kCFNumberDoubleType, &d);
            return d;
        }
        long long n = 0;
        CFNumberGetValue(num, kCFNumberLongLongType, &n);
        return static_cast<qint64>(n);
    }
    if (type == CFDataGetTypeID()) {
        auto data = static_cast<CFDataRef>(a_value);
        const CFIndex n = CFDataGetLength(data);
        QByteArray out(static_cast<int>(n), '\0');
        CFDataGetBytes(data, CFRangeMake(0, n), reinterpret_cast<UInt8*>(out.data()));
        return out;
    }
    if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(a_value);
        QVariantList out;
        for (CFIndex i = 0, n = CFArrayGetCount(array); i < n; ++i)
            out.append(qtValue(CFArrayGetValueAtIndex(array, i)));
        return out;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto dict = static_cast<CFDictionaryRef>(a_value);
        const CFIndex n = CFDictionaryGetCount(dict);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        QVariantMap out;
        for (CFIndex i = 0; i < n; ++i) {
            const QString key = qtString(keys[static_cast<size_t>(i)]);
            if (!key.isNull())
                out.insert(key, qtValue(values[static_cast<size_t>(i)]));
        }
        return out;
    }
    return QVariant();
}

CFHolder<CFStringRef> cfString(const QString& a_text)
{
    if (a_text.isNull())
        return CFHolder<CFStringRef>();
    const QByteArray utf8 = a_text.toUtf8();
    return CFHolder<CFStringRef>(CFStringCreateWithBytes(kCFAllocatorDefault,
                                                         reinterpret_cast<const UInt8*>(utf8.constData()), utf8.size(),
                                                         kCFStringEncodingUTF8, false));
}
