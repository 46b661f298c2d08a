#!/usr/bin/env bash
# release_test.sh BUILD_DIR TRUST_CHECK: a signed release, made and checked as a real one is.
#   1. A throwaway CA and code-signing certificate; the key goes into a SoftHSM2 token and its
#      file is gone before anything signs. cpack signs every program and DLL through PKCS#11
#      and writes the detached signatures.
#   2. osslsigncode verifies each signed file against the test CA; a flipped byte in the DLL's
#      code and a signature by another certificate fail.
#   3. Signing leaves the image alone: the same time stamp and image size (the symbol store's
#      path), the same CodeView record (the PDB still matches); every copy of one program, in
#      any package, is one signed file.
#   4. Under Wine, WinVerifyTrust: trusted, not trusted (the tampered DLL), no signature.
#   5. The signed kit passes under Wine.
#   6. The round trip: tools/verify-release rebuilds from a copy of the tree in another
#      folder, attaches the signatures and finds every file identical; a package with one file
#      swapped is caught.
. "$(dirname "$0")/../common/wine_script.sh" "$(realpath "$1")/release-check"
build=$(realpath "$1")
trust=$(realpath "$2")
keys=$work/keys
mkdir -p "$keys" "$work/tokens"
objdump=i686-w64-mingw32-objdump

# 1. The certificates, a token holding the signing key, and the signed packages.
certificate() {  # NAME ISSUER: a code-signing certificate NAME.pem/.key issued by ISSUER's CA
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/$2-ca.key" -out "$keys/$2-ca.pem" -days 7 \
        -subj "/CN=$2 Test Root" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout "$keys/$1.key" -out "$keys/$1.csr" -subj "/CN=$1" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
        >"$keys/$1.ext"
    openssl x509 -req -in "$keys/$1.csr" -CA "$keys/$2-ca.pem" -CAkey "$keys/$2-ca.key" -CAcreateserial \
        -out "$keys/$1.pem" -days 7 -extfile "$keys/$1.ext" 2>/dev/null
}
certificate "Torneval Test Signer" torneval
certificate "Someone Else" other
ca=$keys/torneval-ca.pem
export SOFTHSM2_CONF=$work/softhsm2.conf
echo "directories.tokendir = $work/tokens" >"$SOFTHSM2_CONF"
pin=$(openssl rand -hex 8)
softhsm2-util --init-token --free --label TornevalRelease --pin "$pin" --so-pin "$(openssl rand -hex 8)" >/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$keys/Torneval Test Signer.key" -out "$keys/signer.p8"
softhsm2-util --import "$keys/signer.p8" --token TornevalRelease --label codesign --id 01 --pin "$pin" >/dev/null
rm -f "$keys/signer.p8" "$keys/Torneval Test Signer.key"  # from here on the key is in the token only
(cd "$build" && TORNEVAL_SIGN_PKCS11_MODULE=/usr/lib/softhsm/libsofthsm2.so \
    TORNEVAL_SIGN_KEY="pkcs11:token=TornevalRelease;object=codesign" \
    TORNEVAL_SIGN_CERTS="$keys/Torneval Test Signer.pem" TORNEVAL_SIGN_PIN=$pin \
    cpack -B "$work/signed" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack could not sign"; }
grep -q 'no timestamp' "$work/cpack.log" || fail "the signing step did not say that it used no timestamp"
name=Torneval-1.0.0-win32
packages=("$work/signed/$name.zip" "$work/signed/$name-symbols.zip" "$work/signed/$name-tests.zip")
for zip in "${packages[@]}" "$work/signed/$name-signatures.zip"; do
    [ -f "$zip" ] || fail "cpack made no $(basename "$zip")"
done
for zip in "${packages[@]}"; do
    mkdir -p "$work/unpacked/$(basename "$zip" .zip)"
    (cd "$work/unpacked/$(basename "$zip" .zip)" && cmake -E tar xf "$zip")
done
runtime=$work/unpacked/$name/$name

# 2. Every signed file verifies against the test CA, and carries no timestamp.
count=0
while IFS= read -r -d '' file; do
    osslsigncode verify -CAfile "$ca" -in "$file" >"$work/verify.log" 2>&1 ||
        { cat "$work/verify.log"; fail "$file does not verify"; }
    grep -q 'Timestamp is not available' "$work/verify.log" || fail "$file says it has a timestamp"
    count=$((count + 1))
done < <(find "$work/unpacked" -type f \( -name '*.exe' -o -name '*.dll' \) -print0)
[ "$count" -ge 20 ] || fail "only $count signed files"
echo "ok: $count signed files verify against the test CA, each without a timestamp"
cp "$runtime/TORNEVAL.dll" "$work/tampered.dll"
text=$($objdump -h "$work/tampered.dll" | awk '$2 == ".text" { print $6 }')
python3 -c "import sys; d = bytearray(open(sys.argv[1], 'rb').read()); d[int(sys.argv[2], 16) + 0x20] ^= 1; open(sys.argv[1], 'wb').write(d)" \
    "$work/tampered.dll" "$text"
if osslsigncode verify -CAfile "$ca" -in "$work/tampered.dll" >/dev/null 2>&1; then fail "a flipped byte verifies"; fi
echo "ok: a flipped byte in the DLL's .text fails verification"
openssl pkcs12 -export -inkey "$keys/Someone Else.key" -in "$keys/Someone Else.pem" -passout pass:other \
    -out "$keys/other.p12"
cp "$build/bin/TORNEVAL.dll" "$work/other.dll"
TORNEVAL_SIGN_PIN=other "$here/tools/sign" --pkcs12 "$keys/other.p12" "$work/other.dll" >/dev/null
osslsigncode verify -CAfile "$keys/other-ca.pem" -in "$work/other.dll" >/dev/null 2>&1 || fail "the PKCS#12 path does not sign"
if osslsigncode verify -CAfile "$ca" -in "$work/other.dll" >/dev/null 2>&1; then fail "another certificate's signature verifies"; fi
echo "ok: a signature by another certificate (PKCS#12) fails verification against the test CA"

# 3. What signing adds, and what it leaves: the image's stamp and size, and its PDB record.
for file in TORNEVAL.dll host.exe enhancer.exe; do
    echo "size: $file $(stat -c %s "$build/bin/$file") -> $(stat -c %s "$runtime/$file") bytes signed"
done
identity() {  # FILE: the time stamp, the image size and the CodeView record
    $objdump -p "$1" | grep -E '^(Time/Date|SizeOfImage)|RSDS signature' | sed 's/^[[:space:]]*//'
}
[ "$(identity "$build/bin/TORNEVAL.dll")" = "$(identity "$runtime/TORNEVAL.dll")" ] ||
    fail "signing changed the DLL's time stamp, image size or PDB record"
# No early exit in a reader here: under pipefail objdump's SIGPIPE would end the script unsaid.
stamp=$($objdump -p "$runtime/TORNEVAL.dll" | awk '/^Time\/Date/ && !seen++ { print toupper($2) }')
size=$($objdump -p "$runtime/TORNEVAL.dll" | awk '/^SizeOfImage/ { print toupper($2) }' | sed 's/^0*//')
store=$work/unpacked/$name-symbols/$name/symbols/TORNEVAL.dll/$stamp$size/TORNEVAL.dll
[ -f "$store" ] || fail "the symbol store has no $stamp$size for the signed DLL"
cmp -s "$store" "$runtime/TORNEVAL.dll" || fail "the symbol store's DLL is not the signed one"
# A signature holds its signing time: copies signed apart would differ from the one shipped.
kit=$work/unpacked/$name-tests/$name/tests
for file in TORNEVAL.dll host.exe enhancer.exe; do
    cmp -s "$kit/$file" "$runtime/$file" || fail "the kit's $file is not the shipped one"
done
grep -q 'signed bytes of an identical file' "$work/cpack.log" || fail "identical files were signed apart"
echo "ok: signed, the DLL keeps its time stamp $stamp, image size $size and PDB record; the store holds it at TORNEVAL.dll/$stamp$size"

# 4. Windows' own check, under Wine.
"$run" "$prefix" --start
cp "$build/bin/TORNEVAL.dll" "$work/unsigned.dll"
cp "$runtime/TORNEVAL.dll" "$work/signed.dll"
openssl x509 -in "$ca" -outform der -out "$work/root.der"
"$run" "$prefix" "$trust" "$(winepath "$work/signed.dll")" "$(winepath "$work/other.dll")" \
    | tr -d '\r' >"$work/trust-before.log"
"$run" "$prefix" "$trust" add-root "$(winepath "$work/root.der")" || fail "cannot add the test root"
"$run" "$prefix" "$trust" "$(winepath "$work/signed.dll")" "$(winepath "$work/tampered.dll")" \
    "$(winepath "$work/unsigned.dll")" | tr -d '\r' >"$work/trust.log"
cat "$work/trust-before.log" "$work/trust.log"
results=$(awk '{ print $1 }' "$work/trust.log" | paste -sd' ')
# Trusted; TRUST_E_BAD_DIGEST; TRUST_E_NOSIGNATURE.
[ "$results" = "0x00000000 0x80096010 0x800B0100" ] || fail "WinVerifyTrust said $results"
echo "ok: WinVerifyTrust: the signed DLL trusted, the tampered one not (bad digest), the unsigned one unsigned"
echo "note: before the test root was added, Wine said $(awk '{ print $1 }' "$work/trust-before.log" | paste -sd' ') (signed, another certificate's)"

# 5. The signed files pass the Wine suite: the signed kit.
"$run" "$prefix" "$kit/check.exe" </dev/null >"$work/kit.log" 2>&1 || { cat "$work/kit.log"; fail "the signed kit failed"; }
last=$(tail -n 1 "$work/kit.log" | tr -d '\r')
[[ "$last" =~ ^[0-9]+\ passed,\ 0\ failed$ ]] || { cat "$work/kit.log"; fail "the signed kit says '$last'"; }
echo "ok: the signed kit: $last"
"$run" "$prefix" --stop

# 6. Anyone's check: rebuilt in another folder, the signatures attached, every file the same.
signatures=$work/signed/$name-signatures.zip
"$here/tools/verify-release" --ca "$ca" --build "$work/rebuild" "$signatures" "${packages[@]}" \
    >"$work/round-trip.log" 2>&1 || { cat "$work/round-trip.log"; fail "the round trip found differences"; }
tail -n 1 "$work/round-trip.log"
grep -q 'same .*TORNEVAL.dll (with its signature attached)' "$work/round-trip.log" || fail "the DLL was not compared"
sha256sum "$runtime/TORNEVAL.dll" "$work/rebuild/compare/attached/$name/$name/TORNEVAL.dll"
echo "ok: rebuilt from another folder with the signatures attached, every file is as published"
swapped=$work/swapped/$name
mkdir -p "$swapped"
cp -r "$runtime" "$swapped/"
cp "$runtime/enhancer.exe" "$swapped/$name/host.exe"
(cd "$swapped" && cmake -E tar cf "$work/swapped/$name.zip" --format=zip "$name")
if "$here/tools/verify-release" --ca "$ca" --build "$work/rebuild" "$signatures" "$work/swapped/$name.zip" \
        >"$work/swapped.log" 2>&1; then
    cat "$work/swapped.log"; fail "a package with host.exe swapped passed"
fi
grep -q "DIFFERS .*host.exe" "$work/swapped.log" || { cat "$work/swapped.log"; fail "the swapped file was not named"; }
echo "ok: a package with one file swapped: $(grep DIFFERS "$work/swapped.log")"
echo "the signed release: every check held"
