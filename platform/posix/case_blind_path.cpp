// The case-blind lookup of a path's last part in its directory.
#include "platform/posix/case_blind_path.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

char CaseBlindUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool CaseBlindEqual(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (CaseBlindUpper(a[i]) != CaseBlindUpper(b[i]))
            return false;
    return i == a.size() && b[i] == '\0';
}

} // namespace

std::string CaseBlindPath(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0)
        return path;
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty())
        return path;
    DIR* d = opendir(directory.c_str());
    if (!d)
        return path;
    std::string found;
    while (dirent* entry = readdir(d))
        if (CaseBlindEqual(leaf, entry->d_name) && (found.empty() || found > entry->d_name))
            found = entry->d_name;
    closedir(d);
    if (found.empty())
        return path;
    return (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + found;
}
