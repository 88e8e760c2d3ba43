// The CA certificates the launching user named at the start (the command-line client's --cacert
// file and --cacertdir folder), for the check of the gateway's certificate besides the system
// store. The set-uid daemon reads them with that user's rights (base/UserFile.h): a file the
// user may not read is not read, a link leads only where the user may go, only regular files
// count, at most kMaxUserCABytes in all. Of a folder only the hashed entries ("<8 hex>.<n>", as
// `openssl rehash` names them) are read, at most kMaxUserCAEntries. Never throws.
#pragma once

#include <base/CString.h>

#include <cstddef>
#include <string>

inline constexpr size_t kMaxUserCABytes = 1 << 20;
inline constexpr size_t kMaxUserCAEntries = 1000;

// → 0 when every part was read, else the errno-style reason of the first part that was not and
// its path in a_strWhere; a_text holds the PEM text of what could be read (empty when neither
// path is given). A folder's other entries are read past one that is not.
int ReadUserCACertificates(const CString& a_strFile, const CString& a_strDir, std::string& a_text, CString& a_strWhere);
