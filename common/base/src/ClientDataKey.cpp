#include <base/ClientDataKey.h>

#include <base/URLCoding.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

const char* const CLIENT_DATA_KEY_FILE = "/Library/Application Support/V7Adivirev/client_data.key";

int LoadClientDataKey(const char* a_pszPath, unsigned char (&a_key)[CLIENT_DATA_KEY_LENGTH])
{
    if (a_pszPath == nullptr)
        return -1;
    int fd = ::open(a_pszPath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    // Room for the digits, line breaks and a little more: a longer file is no key file.
    char text[CLIENT_DATA_KEY_LENGTH * 4];
    size_t nText = 0;
    ssize_t n;
    while (nText < sizeof(text) && (n = ::read(fd, text + nText, sizeof(text) - nText)) > 0)
        nText += static_cast<size_t>(n);
    ::close(fd);

    unsigned char key[CLIENT_DATA_KEY_LENGTH];
    unsigned nDigits = 0;
    int nHigh = 0;
    for (size_t i = 0; i < nText; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c))
            continue;
        int v = url_detail::hexValue(c);
        if (v < 0 || nDigits >= 2 * CLIENT_DATA_KEY_LENGTH) {
            ::explicit_bzero(text, sizeof(text));
            ::explicit_bzero(key, sizeof(key));
            return -1;
        }
        if (nDigits % 2 == 0)
            nHigh = v;
        else
            key[nDigits / 2] = static_cast<unsigned char>(nHigh << 4 | v);
        ++nDigits;
    }
    ::explicit_bzero(text, sizeof(text));
    if (nDigits != 2 * CLIENT_DATA_KEY_LENGTH || nText == sizeof(text)) {
        ::explicit_bzero(key, sizeof(key));
        return -1;
    }
    std::memcpy(a_key, key, sizeof(key));
    ::explicit_bzero(key, sizeof(key));
    return 0;
}

const unsigned char* GetClientDataKey()
{
    static unsigned char s_key[CLIENT_DATA_KEY_LENGTH];
    static const bool s_bLoaded = LoadClientDataKey(CLIENT_DATA_KEY_FILE, s_key) == 0;
    return s_bLoaded ? s_key : nullptr;
}
