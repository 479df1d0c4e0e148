// Files on Windows: work files made new and private to the user, with a
// handle kept on each to read it back and one to delete it from any thread,
// and the identity of a file from its volume and file index.
#include "platform/files.h"
#include "platform/files_win.h"

#include <windows.h>
#include <aclapi.h>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "common/settings.h"

const char DIRSEP = '\\';
const bool CASEBLIND = true;

bool widename(const char *name, wchar_t *wide, size_t n) {
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide, int(n)) > 0;
}

// The work files made and not yet deleted: each name with a handle of
// delete access that stays open until the file is deleted. A sort has at
// most seventeen at once.
static constexpr int MADEMAX = 32;
static char madename[MADEMAX][PATHMAX];
static HANDLE madehold[MADEMAX];

// Guards the table. Once the interrupt holds it, it is never given back:
// the thread that holds it passes freely, every other one waits for good.
static SRWLOCK worklock = SRWLOCK_INIT;
static std::atomic<DWORD> holder;

static void lockwork() {
    if (holder != GetCurrentThreadId()) AcquireSRWLockExclusive(&worklock);
}

static void unlockwork() {
    if (holder != GetCurrentThreadId()) ReleaseSRWLockExclusive(&worklock);
}

void holdworkfiles() {
    AcquireSRWLockExclusive(&worklock);
    holder = GetCurrentThreadId();
}

static bool markdeleted(HANDLE h) {
    FILE_DISPOSITION_INFO info = {TRUE};
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info);
}

// The user and the default owner of what the user makes (an administrator's
// files may belong to the Administrators group), read once from the token.
struct account {
    bool known;
    alignas(8) unsigned char user[SECURITY_MAX_SID_SIZE];
    alignas(8) unsigned char owner[SECURITY_MAX_SID_SIZE];
};
static account me;

static bool tokensid(HANDLE token, TOKEN_INFORMATION_CLASS what, unsigned char *sid) {
    alignas(8) unsigned char buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD len = 0;
    if (!GetTokenInformation(token, what, buf, sizeof buf, &len)) return false;
    PSID found = what == TokenUser ? reinterpret_cast<TOKEN_USER *>(buf)->User.Sid
                                   : reinterpret_cast<TOKEN_OWNER *>(buf)->Owner;
    return CopySid(SECURITY_MAX_SID_SIZE, sid, found);
}

static bool knowme() {
    if (me.known) return true;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    me.known = tokensid(token, TokenUser, me.user) && tokensid(token, TokenOwner, me.owner);
    CloseHandle(token);
    return me.known;
}

// A security descriptor whose only entry lets the user read, write and
// delete the file, and which takes nothing from the directory: no one else
// may open it. Null when it cannot be made; no work file is made then.
bool privatedenied = false;

static SECURITY_ATTRIBUTES *privateattributes() {
    static SECURITY_ATTRIBUTES attributes;
    if (privatedenied) return nullptr;
    static SECURITY_DESCRIPTOR descriptor;
    alignas(8) static unsigned char acl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
    if (attributes.nLength) return &attributes;
    auto *list = reinterpret_cast<ACL *>(acl);
    if (!knowme() || !InitializeAcl(list, sizeof acl, ACL_REVISION) ||
        !AddAccessAllowedAce(list, ACL_REVISION, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, me.user) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return nullptr;
    attributes = {sizeof attributes, &descriptor, FALSE};
    return &attributes;
}

static bool ownedbyme(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool mine = knowme() && (EqualSid(owner, me.user) || EqualSid(owner, me.owner));
    LocalFree(descriptor);
    return mine;
}

// Only what this user may replace is removed: a file, or a link itself
// (never what it points to), that is the user's own. A directory, a device
// or another user's file makes the creation fail.
static bool clearname(const wchar_t *path) {
    HANDLE h = CreateFileW(path, DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    BY_HANDLE_FILE_INFORMATION info;
    bool replaceable = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                       (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) &&
                       ownedbyme(h) && markdeleted(h);
    CloseHandle(h);
    return replaceable;
}

static int freeslot() {
    for (int i = 0; i < MADEMAX; i++)
        if (!madehold[i]) return i;
    return -1;
}

// CREATE_NEW never opens what is there, a link included. Nobody may write
// to the file or delete it, nor clear its name, while the sort keeps a
// handle on it: another sort that would take the name gets the work-file
// message. Others may read it (nobody but the user can). A work file is
// private or not made at all: without its descriptor the creation fails,
// and nothing at the name is removed. The handle for reading it back and
// the one for deleting it are duplicates of the first: one file object,
// one position, and the sharing it was opened with.
int createworkfile(const char *path, int *kept) {
    wchar_t wide[PATHMAX];
    lockwork();
    int fd = -1, slot = freeslot();
    *kept = -1;
    SECURITY_ATTRIBUTES *attributes = privateattributes();
    if (attributes && slot >= 0 && std::strlen(path) < PATHMAX && widename(path, wide, PATHMAX) &&
        clearname(wide)) {
        HANDLE h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, attributes,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE hold = nullptr, back = nullptr;
        HANDLE self = GetCurrentProcess();
        if (h != INVALID_HANDLE_VALUE && DuplicateHandle(self, h, self, &hold, DELETE, FALSE, 0) &&
            DuplicateHandle(self, h, self, &back, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            *kept = _open_osfhandle(intptr_t(back), _O_RDONLY | _O_BINARY);
            if (*kept >= 0) fd = _open_osfhandle(intptr_t(h), _O_WRONLY | _O_BINARY);
            if (*kept < 0) CloseHandle(back);
        }
        if (fd >= 0) {
            std::strcpy(madename[slot], path);
            madehold[slot] = hold;
        } else if (h != INVALID_HANDLE_VALUE) {
            markdeleted(h);
            if (*kept >= 0) _close(*kept);
            *kept = -1;
            CloseHandle(h);
            if (hold) CloseHandle(hold);
        }
    }
    unlockwork();
    return fd;
}

void closekept(int kept) { _close(kept); }

int keepanother(int kept) { return _dup(kept); }

bool rewindfile(int fd) {
    intptr_t h = _get_osfhandle(fd);
    LARGE_INTEGER start = {};
    return h != -1 && SetFilePointerEx(HANDLE(h), start, nullptr, FILE_BEGIN);
}

// Through the handle kept on the work file since its creation, so the
// name is never looked up: the file is gone once its last handle is
// closed. Once the interrupt holds the work files, nothing else is
// deleted.
void deleteworkfile(const char *path, int) {
    lockwork();
    for (int i = 0; i < MADEMAX; i++)
        if (madehold[i] && std::strcmp(madename[i], path) == 0) {
            markdeleted(madehold[i]);
            CloseHandle(madehold[i]);
            madehold[i] = nullptr;
        }
    unlockwork();
}

// What makes a file itself, whatever its name.
struct fileid {
    uint64_t volume;
    uint64_t index;
};

static bool handleidentity(HANDLE h, fileid *id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

long readat(int, void *, size_t, uint64_t) { return -1; }

bool filesize(int fd, uint64_t *size) {
    intptr_t h = _get_osfhandle(fd);
    LARGE_INTEGER n;
    if (h == -1 || !GetFileSizeEx(HANDLE(h), &n)) return false;
    *size = uint64_t(n.QuadPart);
    return true;
}

// The file a name opens, links followed, for its attributes only;
// INVALID_HANDLE_VALUE when it cannot be opened.
static HANDLE openattributes(const char *path) {
    wchar_t wide[PATHMAX];
    if (!widename(path, wide, PATHMAX)) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool samefile(int fd, const char *path) {
    fileid a, b;
    intptr_t open = _get_osfhandle(fd);
    if (open == -1 || !handleidentity(HANDLE(open), &a)) return false;
    HANDLE h = openattributes(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool same = handleidentity(h, &b) && a.volume == b.volume && a.index == b.index;
    CloseHandle(h);
    return same;
}

// What a handle tells of its file without an access right of its own: a
// redirection's handle may be open for writing alone. The id is FileIdInfo's
// (Windows 8 on; before, no file is found to be a standard stream), as it
// lays out its volume and file id.
struct streamid {
    unsigned long long volume;
    unsigned char file[16];
};
static constexpr FILE_INFO_BY_HANDLE_CLASS FILEIDINFO = FILE_INFO_BY_HANDLE_CLASS(18);

static bool streamidentity(HANDLE h, streamid *id, FILE_STANDARD_INFO *standard) {
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandleEx(h, FILEIDINFO, id, sizeof *id) &&
           GetFileInformationByHandleEx(h, FileStandardInfo, standard, sizeof *standard);
}

// Through the handles that the C library's standard output and error write
// to. Wine tells no volume (0) of a standard handle that it made from a
// Unix descriptor: the file id and the size decide then.
bool isstdfile(const char *path) {
    HANDLE h = openattributes(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    streamid named, open;
    FILE_STANDARD_INFO namedsize, opensize;
    bool same = false;
    if (streamidentity(h, &named, &namedsize) && !namedsize.Directory)
        for (int fd = 1; fd <= 2 && !same; fd++) {
            intptr_t std = _get_osfhandle(fd);
            same = std != -1 && std != -2 && streamidentity(HANDLE(std), &open, &opensize) &&
                   std::memcmp(open.file, named.file, sizeof named.file) == 0 &&
                   opensize.EndOfFile.QuadPart == namedsize.EndOfFile.QuadPart &&
                   (open.volume == named.volume || !open.volume);
        }
    CloseHandle(h);
    return same;
}
