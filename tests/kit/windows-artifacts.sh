#!/usr/bin/env bash
# windows-artifacts.sh BUILD_DIR OUT: what the Windows runners check, from a configured and
# built clang build (build/win32):
#   OUT/unsigned/  the three packages as cpack makes them without signing;
#   OUT/signed/    the same three signed, and the signatures ZIP, by a throwaway CA made here:
#                  the signing key goes into a SoftHSM2 token and its file is gone before
#                  anything signs, as for a release; the CA's key is gone once the signing
#                  certificate is issued, so nothing can be signed by that root again;
#   OUT/throwaway-root.cer  that CA's certificate (DER), for the machine's root store.
# The signatures carry the root too, so that Windows without it answers "untrusted root"
# rather than "no chain". The workflow uploads OUT; the Wine test of windows-check.cmd uses it.
set -Eeuo pipefail
trap 'status=$?; echo "FAILED: line $LINENO ended with exit $status: $BASH_COMMAND" >&2' ERR
build=$(realpath "$1")
out=$(realpath -m "$2")
rm -rf "$out"
mkdir -p "$out/unsigned" "$out/signed"
secret=$(mktemp -d)  # the keys and the token, never uploaded
trap 'rm -rf "$secret"' EXIT

# The packages unsigned, whatever this shell's environment says.
(cd "$build" && env -u TORNEVAL_SIGN_KEY -u TORNEVAL_SIGN_PKCS12 cpack -B "$secret/unsigned" >/dev/null)
mv "$secret"/unsigned/*.zip "$out/unsigned/"

# The throwaway CA, good for 30 days (a run's artifacts are checked right away).
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$secret/ca.key" -out "$secret/ca.pem" -days 30 \
    -subj "/CN=Torneval Throwaway Root $(date -u +%Y%m%dT%H%M%S)" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$secret/signer.key" -out "$secret/signer.csr" \
    -subj "/CN=Torneval Throwaway Signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >"$secret/signer.ext"
openssl x509 -req -in "$secret/signer.csr" -CA "$secret/ca.pem" -CAkey "$secret/ca.key" -CAcreateserial \
    -out "$secret/signer.pem" -days 30 -extfile "$secret/signer.ext" 2>/dev/null
rm -f "$secret/ca.key"
cat "$secret/signer.pem" "$secret/ca.pem" >"$secret/chain.pem"
openssl x509 -in "$secret/ca.pem" -outform der -out "$out/throwaway-root.cer"

export SOFTHSM2_CONF=$secret/softhsm2.conf
mkdir -p "$secret/tokens"
echo "directories.tokendir = $secret/tokens" >"$SOFTHSM2_CONF"
pin=$(openssl rand -hex 8)
softhsm2-util --init-token --free --label TornevalThrowaway --pin "$pin" --so-pin "$(openssl rand -hex 8)" >/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$secret/signer.key" -out "$secret/signer.p8"
softhsm2-util --import "$secret/signer.p8" --token TornevalThrowaway --label codesign --id 01 --pin "$pin" >/dev/null
rm -f "$secret/signer.p8" "$secret/signer.key"  # from here on the key is in the token only
(cd "$build" && TORNEVAL_SIGN_PKCS11_MODULE=/usr/lib/softhsm/libsofthsm2.so \
    TORNEVAL_SIGN_KEY="pkcs11:token=TornevalThrowaway;object=codesign" \
    TORNEVAL_SIGN_CERTS="$secret/chain.pem" TORNEVAL_SIGN_PIN=$pin \
    cpack -B "$secret/signed" >"$secret/cpack.log") || { cat "$secret/cpack.log" >&2; exit 1; }
mv "$secret"/signed/*.zip "$out/signed/"
[ "$(ls "$out"/signed/*.zip | wc -l)" = 4 ] && [ "$(ls "$out"/unsigned/*.zip | wc -l)" = 3 ] ||
    { echo "FAILED: cpack did not make 3 unsigned and 4 signed ZIPs: $(ls "$out"/*/)" >&2; exit 1; }
echo "Windows artifacts in $out:"
(cd "$out" && find . -type f | sort | sed 's|^\./|  |')
