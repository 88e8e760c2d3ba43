// What the tests' secret scans look for: a secret as it is, in hexadecimal (either case),
// percent-encoded byte by byte, and inside Base64 text at any of its three alignments (which
// covers the protected form of UCryptedString: padding and the secret, in Base64).
#pragma once

#include <base/CRFCBase64.h>
#include <base/StringHelpers.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

inline std::vector<std::string> uSecretForms(const std::string& a_secret)
{
    std::vector<std::string> forms = {a_secret};
    const auto* p = reinterpret_cast<const unsigned char*>(a_secret.data());
    std::string hex = BinToHex(p, static_cast<unsigned>(a_secret.size())).toStdString();
    forms.push_back(hex);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    forms.push_back(hex);
    std::string percent;
    for (size_t i = 0; i < hex.size(); i += 2)
        percent += "%" + hex.substr(i, 2);
    forms.push_back(percent);
    for (size_t k = 0; k < 3; ++k) {
        const std::string shifted = std::string(k, '\0') + a_secret;
        const std::string b64 =
            CRFCBase64::Encode(reinterpret_cast<const unsigned char*>(shifted.data()), static_cast<int>(shifted.size()))
                .toStdString();
        // Only the characters made of the secret's bits alone: not the first ones that hold the
        // prefix's bits, not the last group that holds the end and the padding.
        const size_t first = (8 * k + 5) / 6;
        if (b64.size() > first + 4)
            forms.push_back(b64.substr(first, b64.size() - first - 4));
    }
    return forms;
}

// The lines that show the secret in any of its forms.
inline std::vector<std::string> uLinesShowingSecret(const std::vector<std::string>& a_lines,
                                                    const std::string& a_secret)
{
    const std::vector<std::string> forms = uSecretForms(a_secret);
    std::vector<std::string> found;
    for (const std::string& line : a_lines)
        for (const std::string& form : forms)
            if (!form.empty() && line.find(form) != std::string::npos) {
                found.push_back(line);
                break;
            }
    return found;
}
