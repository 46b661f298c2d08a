// What Windows' trust provider says of signed files. A helper of the release test, not
// shipped. Usage: trust_check add-root CERT.der | FILE...
//   add-root  adds the certificate to the current user's root store (of a test's own prefix)
//   FILE...   prints "0xRESULT FILE" for each: WinVerifyTrust with
//             WINTRUST_ACTION_GENERIC_VERIFY_V2, no user interface, no revocation check
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

int AddRoot(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return 2;
    std::vector<BYTE> der(16384);
    size_t size = fread(der.data(), 1, der.size(), file);
    fclose(file);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == NULL) return 3;
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(size),
                                                  CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    CertCloseStore(store, 0);
    return added ? 0 : 4;
}

LONG Verify(const char* path) {
    std::wstring wide(path, path + strlen(path));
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "add-root") == 0) return AddRoot(argv[2]);
    for (int i = 1; i < argc; ++i)
        printf("0x%08lX %s\n", static_cast<unsigned long>(Verify(argv[i])), argv[i]);
    return argc > 1 ? 0 : 2;
}
