// The case-blind lookup of a path's last part in its directory.
#include "platform/case_blind_path.h"

#include <cstdint>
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

// When the entry at `path` was last written, in nanoseconds (a link's own
// time where it leads nowhere); INT64_MIN when it cannot be looked at.
int64_t CaseBlindWrittenNs(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0)
        return INT64_MIN;
#ifdef __DJGPP__
    return static_cast<int64_t>(st.st_mtime) * 1000000000; // DJGPP's stat keeps seconds
#else
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

} // namespace

std::string CaseBlindPath(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty())
        return path;
    // Every entry of the name counts, the one as it stands too: a host may
    // leave an earlier program's DOOR.SYS beside the door.sys it has just
    // written, and the newest is this call's.
    DIR* d = opendir(directory.c_str());
    if (!d)
        return path;
    std::string found;
    int64_t foundNs = INT64_MIN;
    while (dirent* entry = readdir(d)) {
        if (!CaseBlindEqual(leaf, entry->d_name))
            continue;
        int64_t written = CaseBlindWrittenNs(directory + "/" + entry->d_name);
        if (found.empty() || written > foundNs || (written == foundNs && found > entry->d_name)) {
            found = entry->d_name;
            foundNs = written;
        }
    }
    closedir(d);
    if (found.empty())
        return path;
    return (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + found;
}
