// What Windows' trust provider says of signed files. A helper of the release test, and shipped
// in the kit for tests\windows-check.cmd. Usage:
//   trust_check add-root CERT.der         adds the certificate to the current user's root store
//                                         (of a test's own prefix)
//   trust_check add-machine-root CERT.der the same in the machine's root store (an administrator's:
//                                         no prompt), and remove-machine-root takes it out again
//   trust_check FILE...                   prints "0xRESULT FILE" for each: WinVerifyTrust with
//                                         WINTRUST_ACTION_GENERIC_VERIFY_V2, no user interface,
//                                         no revocation check
//   trust_check expect 0xRESULT FILE      prints the same line; exit 0 only if the result is that
//   trust_check tampered IN OUT           copies IN with one bit of its code (.text) flipped
//   trust_check unsigned IN OUT           copies IN without its signature (and its checksum)
//   trust_check wine                      exit 0 and Wine's version when it runs under Wine
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

bool ReadAll(const char* path, std::vector<BYTE>* bytes) {
    bytes->clear();
    FILE* file = fopen(path, "rb");
    if (file == NULL) return false;
    BYTE chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

bool WriteAll(const char* path, const std::vector<BYTE>& bytes) {
    FILE* file = fopen(path, "wb");
    if (file == NULL) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

DWORD Read32(const std::vector<BYTE>& bytes, size_t at) {
    return static_cast<DWORD>(bytes[at]) | static_cast<DWORD>(bytes[at + 1]) << 8 |
           static_cast<DWORD>(bytes[at + 2]) << 16 | static_cast<DWORD>(bytes[at + 3]) << 24;
}

// Whether the store, opened afresh, holds the certificate: what a later check will see.
bool InStore(const std::vector<BYTE>& der, DWORD where) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, where | CERT_STORE_READONLY_FLAG, L"Root");
    if (store == NULL) return false;
    PCCERT_CONTEXT given = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    PCCERT_CONTEXT found =
        given == NULL ? NULL : CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, given, NULL);
    bool held = found != NULL;
    if (found != NULL) CertFreeCertificateContext(found);
    if (given != NULL) CertFreeCertificateContext(given);
    CertCloseStore(store, 0);
    return held;
}

int Store(const char* path, DWORD where, bool add) {
    std::vector<BYTE> der;
    if (!ReadAll(path, &der) || der.empty()) {
        fprintf(stderr, "cannot read %s\n", path);
        return 2;
    }
    // Removed from the registry's store itself, where an added root lands: Wine deletes
    // nothing through the system store (its collection), yet says it did.
    HCERTSTORE store = CertOpenStore(add ? CERT_STORE_PROV_SYSTEM_W : CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, where, L"Root");
    if (store == NULL) {
        fprintf(stderr, "cannot open the root store (error %lu)\n", GetLastError());
        return 3;
    }
    BOOL done;
    if (add) {
        done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    } else {
        PCCERT_CONTEXT given = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        done = given != NULL;
        if (given != NULL) {
            PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, given, NULL);
            if (found != NULL) done = CertDeleteCertificateFromStore(found);  // frees found
            CertFreeCertificateContext(given);
        }
    }
    if (!done) fprintf(stderr, "cannot %s the certificate (error %lu)\n", add ? "add" : "remove", GetLastError());
    CertCloseStore(store, 0);
    if (done && add != InStore(der, where)) {
        fprintf(stderr, "the certificate is %s the root store\n", add ? "not in" : "still in");
        done = FALSE;
    }
    return done ? 0 : 4;
}

LONG Verify(const char* path) {
    // The arguments are in the ANSI code page: a byte-wise copy misspells any path beyond
    // ASCII, such as one under a user's own profile.
    int size = MultiByteToWideChar(CP_ACP, 0, path, -1, NULL, 0);
    std::wstring wide(size > 0 ? size : 1, L'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, path, -1, &wide[0], size);
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = wide.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

// The offset of the optional header of a PE image, or 0 when it is none.
size_t OptionalHeader(const std::vector<BYTE>& image) {
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return 0;
    size_t pe = Read32(image, 0x3C);
    if (pe > image.size() - 24 || memcmp(&image[pe], "PE\0\0", 4) != 0) return 0;
    return pe + 24;
}

// One bit of the code flipped, 32 bytes into .text: the signature no longer matches.
int CopyTampered(const char* in, const char* out) {
    std::vector<BYTE> image;
    size_t optional = ReadAll(in, &image) ? OptionalHeader(image) : 0;
    if (optional == 0) return 2;
    size_t sections = optional + (image[optional - 4] | image[optional - 3] << 8);
    unsigned count = image[optional - 18] | image[optional - 17] << 8;
    for (unsigned i = 0; i < count && sections + 40 * (i + 1) <= image.size(); ++i) {
        size_t header = sections + 40 * i;
        if (memcmp(&image[header], ".text\0", 6) != 0) continue;
        size_t at = Read32(image, header + 20) + 0x20;
        if (at >= image.size()) return 2;
        image[at] ^= 1;
        return WriteAll(out, image) ? 0 : 3;
    }
    fprintf(stderr, "%s has no .text section\n", in);
    return 2;
}

// The certificate table (the last thing in a signed file) cut off and its directory entry
// cleared, as the file was before it was signed.
int CopyUnsigned(const char* in, const char* out) {
    std::vector<BYTE> image;
    size_t optional = ReadAll(in, &image) ? OptionalHeader(image) : 0;
    if (optional == 0 || optional + 2 > image.size()) return 2;
    size_t directories = optional + (image[optional] == 0x0B && image[optional + 1] == 0x02 ? 112 : 96);
    size_t security = directories + 4 * 8;
    if (security + 8 > image.size()) return 2;
    size_t table = Read32(image, security);
    if (table != 0 && table <= image.size()) image.resize(table);
    memset(&image[security], 0, 8);
    memset(&image[optional + 64], 0, 4);  // the checksum the signing wrote; our linker writes none
    return WriteAll(out, image) ? 0 : 3;
}

int SaysWine() {
    typedef const char*(__cdecl * WineVersion)();
    WineVersion version = reinterpret_cast<WineVersion>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    if (version == NULL) return 1;
    printf("Wine %s\n", version());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "add-root") == 0) return Store(argv[2], CERT_SYSTEM_STORE_CURRENT_USER, true);
    if (argc == 3 && strcmp(argv[1], "add-machine-root") == 0)
        return Store(argv[2], CERT_SYSTEM_STORE_LOCAL_MACHINE, true);
    if (argc == 3 && strcmp(argv[1], "remove-machine-root") == 0)
        return Store(argv[2], CERT_SYSTEM_STORE_LOCAL_MACHINE, false);
    if (argc == 4 && strcmp(argv[1], "tampered") == 0) return CopyTampered(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "unsigned") == 0) return CopyUnsigned(argv[2], argv[3]);
    if (argc == 2 && strcmp(argv[1], "wine") == 0) return SaysWine();
    if (argc == 4 && strcmp(argv[1], "expect") == 0) {
        unsigned long result = static_cast<unsigned long>(Verify(argv[3]));
        printf("0x%08lX %s\n", result, argv[3]);
        return result == strtoul(argv[2], NULL, 16) ? 0 : 1;
    }
    for (int i = 1; i < argc; ++i)
        printf("0x%08lX %s\n", static_cast<unsigned long>(Verify(argv[i])), argv[i]);
    return argc > 1 ? 0 : 2;
}
