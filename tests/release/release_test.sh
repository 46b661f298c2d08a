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
#   6. The README's tools/verify-release command, run from a download folder, rebuilds from a
#      copy of the tree, attaches the signatures and finds every file identical, each signed
#      one naming its signer.
#   7. A table of hostile releases: each is refused, naming its problem, and nothing is
#      written outside the verifier's work folder (a canary, the rebuild's own packages).
#   8. tools/release refuses a non-empty folder and the checkout.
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
    # Both digests, the file's and the signer's: a SHA-1 signature verifies as well as any.
    digests=$(grep -E '^[[:space:]]*Message digest algorithm' "$work/verify.log" | sed 's/.*: *//' | paste -sd' ' -)
    [ "$digests" = "SHA256 SHA256" ] || fail "$file is signed with the digests '$digests', not SHA-256"
    count=$((count + 1))
done < <(find "$work/unpacked" -type f \( -name '*.exe' -o -name '*.dll' \) -print0)
[ "$count" -ge 20 ] || fail "only $count signed files"
echo "ok: $count signed files verify against the test CA, each with SHA-256 digests and without a timestamp"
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


# 6. Anyone's check, as the README gives it: from the folder the release was downloaded to,
#    every path the caller's, rebuilt from a copy of the tree, the signatures attached.
verify=$here/tools/verify-release
download=$work/download
mkdir -p "$download"
cp "${packages[@]}" "$work/signed/$name-signatures.zip" "$download/"
cat "$keys/Torneval Test Signer.pem" "$ca" >"$work/signer.pem"  # the signer, and the root it chains to
readme_args=$(sed -n 's|^    [^ ]*tools/verify-release \(.*\)$|\1|p' "$here/README.md")
[ "$(printf '%s\n' "$readme_args" | wc -l)" = 1 ] && [ -n "$readme_args" ] ||
    fail "the README shows no one tools/verify-release command"
(cd "$download" && eval "\"\$verify\" --signer ../signer.pem --build ../rebuild $readme_args") \
    >"$work/round-trip.log" 2>&1 || { cat "$work/round-trip.log"; fail "the README's command failed on an honest release"; }
grep -E '^(Signer|Root|Source|Rebuild):' "$work/round-trip.log"
tail -n 1 "$work/round-trip.log"
grep -q "^same  .*/TORNEVAL.dll (signed by CN=Torneval Test Signer, SHA-256 [0-9A-F]\{64\})" "$work/round-trip.log" ||
    fail "the DLL's line does not name its signer"
grep -q "^same  .*/TORNEVAL.pdb (as built)" "$work/round-trip.log" || fail "the PDB was not compared"
grep -q "^Source: *commit $(git -C "$here" rev-parse HEAD)" "$work/round-trip.log" || fail "the commit checked is not named"
if grep -vE '^((same|WARNING) |(Signer|Root|Source|Rebuild): )' "$work/round-trip.log" | grep -v 'files as the source gives them, 0 differing' >/dev/null; then
    cat "$work/round-trip.log"; fail "the honest run printed more than its verdicts"
fi
sha256sum "$runtime/TORNEVAL.dll" "$work/rebuild/compare/attached/$name/$name/TORNEVAL.dll"
# The signer published as its fingerprint, as tools/release-signer would hold it.
echo "sha256 $(openssl x509 -in "$keys/Torneval Test Signer.pem" -noout -fingerprint -sha256 | sed 's/.*=//')" \
    >"$work/signer-fingerprint"
(cd "$download" && "$verify" --signer ../signer-fingerprint --ca "$ca" --build ../rebuild ./*.zip) \
    >"$work/by-fingerprint.log" 2>&1 || { cat "$work/by-fingerprint.log"; fail "the signer by its fingerprint failed"; }
grep '^Signer:' "$work/by-fingerprint.log"
tail -n 1 "$work/by-fingerprint.log"
echo "ok: the README's command, from the download folder: every file as published, each signed one naming its signer"

# 7. Hostile releases: each row must exit non-zero and name the problem, and write nothing
#    outside the tool's work folder. Two entries aim outside it: one at the rebuild's own
#    package (from the folder the signatures are unpacked into), one at a canary.
canary=$work/canary
edit=$here/tests/release/edit_zip.py
rebuilt_sums=$(cd "$work/rebuild/packages" && sha256sum ./*.zip)
junk=$work/junk.exe
printf 'MZ not a program' >"$junk"
"$edit" "$work/signed/$name.zip" "$work/tampered-package.zip" put "$name/host.exe" "$junk"
cp "$runtime/README.txt" "$work/README.txt"
echo "Run install.bat first." >>"$work/README.txt"
pdb_entry=$(cd "$work/unpacked/$name-symbols" && find "$name/symbols/TORNEVAL.pdb" -type f -name TORNEVAL.pdb)
cp "$work/unpacked/$name-symbols/$pdb_entry" "$work/changed.pdb"
python3 -c "import sys; d = bytearray(open(sys.argv[1], 'rb').read()); d[len(d) // 2] ^= 1; open(sys.argv[1], 'wb').write(d)" \
    "$work/changed.pdb"
unsigned_host=$work/rebuild/packages/$name/$name/host.exe  # the rebuild's own bytes
"$here/tools/zip-entries" unpack "$download/$name-signatures.zip" "$work/honest-signatures" >/dev/null
# host.exe signed by the real key, with SHA-1 digests.
printf '%s' "$pin" | SOFTHSM2_CONF=$SOFTHSM2_CONF osslsigncode sign -pkcs11module /usr/lib/softhsm/libsofthsm2.so \
    -key "pkcs11:token=TornevalRelease;object=codesign" -certs "$keys/Torneval Test Signer.pem" \
    -readpass /dev/stdin -h sha1 -in "$unsigned_host" -out "$work/sha1-host.exe" >/dev/null
osslsigncode extract-signature -in "$work/sha1-host.exe" -out "$work/sha1-host.exe.sig" >/dev/null
# The whole release signed by another CA's certificate.
(cd "$build" && TORNEVAL_SIGN_PKCS12="$keys/other.p12" TORNEVAL_SIGN_PIN=other cpack -B "$work/other-signed" \
    >"$work/other-cpack.log" 2>&1) || { cat "$work/other-cpack.log"; fail "cpack could not sign with the other key"; }
# This commit again, with one string of the DLL changed and not committed: the same commit,
# other bytes, so the build of the honest tree must not be reused.
stale_source=$work/changed-checkout
git clone -q --depth 1 "file://$here" "$stale_source"
[ "$(git -C "$stale_source" rev-parse HEAD)" = "$(git -C "$here" rev-parse HEAD)" ] || fail "the clone is of another commit"
# The tracked files as they are here (the verifier under test among them), then the change.
git -C "$here" ls-files -z | (cd "$here" && xargs -0 cp -P --parents -t "$stale_source")
grep -q '"ZUM_WINDOW"' "$stale_source/controller/enhancer_window.cpp" || fail "no string to change in enhancer_window.cpp"
sed -i '0,/"ZUM_WINDOW"/s//"ZUM_WINDOX"/' "$stale_source/controller/enhancer_window.cpp"
sigs=$name-signatures.zip
rows=0
row() {  # LABEL PATTERN: the release in $release, checked with $options, refused naming PATTERN
    local label=$1 pattern=$2 status=0 said
    (cd "$release" && "${tool:-$verify}" "${options[@]}" --build "$work/rebuild" ./*.zip) \
        >"$release.log" 2>&1 || status=$?
    [ "$status" != 0 ] || { cat "$release.log"; fail "$label: passed"; }
    said=$(grep -m 1 -E -- "$pattern" "$release.log") || { cat "$release.log"; fail "$label: '$pattern' not said"; }
    [ ! -e "$canary" ] || fail "$label: the canary was written"
    [ "$rebuilt_sums" = rebuilt ] || [ "$(cd "$work/rebuild/packages" && sha256sum ./*.zip)" = "$rebuilt_sums" ] || fail "$label: the rebuild's packages changed"
    printf 'row: %s: exit %s: %s\n' "$label" "$status" "$said"
    rows=$((rows + 1))
}
new_release() {  # a copy of the honest release in a folder of its own, in $release
    release=$work/rows/$((rows + 1))
    mkdir -p "$release"
    cp "$download"/*.zip "$release/"
}
hostile() {  # LABEL PATTERN ZIP EDIT...: ZIP of the honest release edited (edit_zip.py), refused
    local label=$1 pattern=$2 zip=$3
    shift 3
    new_release
    "$edit" "$download/$zip" "$release/$zip" "$@"
    row "$label" "$pattern"
}
options=(--ca "$ca")
p=$name/$name  # a package's own folder, as its entries name it

new_release
"$edit" "$download/$sigs" "$release/$sigs" put "../../packages/$name.zip" "$work/tampered-package.zip"
cp "$work/tampered-package.zip" "$release/$name.zip"
row "an entry ../../packages/<package> carrying a tampered package" "entry '\.\./\.\./packages/$name\.zip': a '\.\.' component"
hostile "an absolute entry aimed at the canary" "entry '$canary': an absolute name" "$name.zip" put "$canary" "$junk"
hostile "a symbolic-link entry" "entry '$name/install.bat': a symbolic link" "$name.zip" link "$name/install.bat" "host.exe"
hostile "an extra regular file" "$p/install.bat: in the package, not in the rebuild" "$name.zip" put "$name/install.bat" "$junk"
hostile "a missing file" "$p/host.exe: missing from the package" "$name.zip" drop "$name/host.exe"
hostile "a flipped byte in the DLL's .text" "$p/TORNEVAL.dll: not what the source gives" "$name.zip" \
    put "$name/TORNEVAL.dll" "$work/tampered.dll"
hostile "host.exe swapped for enhancer.exe" "$p/host.exe: not what the source gives" "$name.zip" \
    put "$name/host.exe" "$runtime/enhancer.exe"
hostile "a changed text file" "$p/README.txt: not what the source gives \(as built\)" "$name.zip" \
    put "$name/README.txt" "$work/README.txt"
hostile "a changed PDB in the symbols package" "$name-symbols/$pdb_entry: not what the source gives \(as built\)" \
    "$name-symbols.zip" put "$pdb_entry" "$work/changed.pdb"
hostile "two names that differ only by case" "entry '$name/torneval.dll': differs from '$name/TORNEVAL.dll' only by letter case" \
    "$name.zip" put "$name/torneval.dll" "$work/tampered.dll"
# Names and kinds as other unpackers read them: unzip and 7-Zip take a name from an Info-ZIP
# Unicode Path field, and a link from the Unix mode of entries made on BeOS, VMS and others.
hostile "host.exe and enhancer.exe swapped by Unicode Path fields" \
    "entry '$name/(host\.exe|enhancer\.exe)': an Info-ZIP Unicode Path field naming" "$name.zip" \
    unipath "$name/host.exe" "$name/enhancer.exe" unipath "$name/enhancer.exe" "$name/host.exe"
hostile "README.txt a symbolic link by the mode of an entry made on BeOS" \
    "entry '$name/README.txt': a symbolic link" "$name.zip" mode "$name/README.txt" 16 0120777
hostile "README.txt named with a NUL and a tail aimed at the canary" \
    "entry '$name/README.txt\\\\x00/\.\./\.\./\.\./\.\./canary': a control character" "$name.zip" \
    nul "$name/README.txt" "/../../../../canary"
hostile "a local entry install.bat before the archive, in no directory (what a stream unpacker writes)" \
    "Torneval-1\.0\.0-win32\.zip: [0-9]+ bytes at offset 0 that no entry of its directory accounts for" "$name.zip" \
    hide "$name/install.bat" "$junk"
hostile "an earlier host.exe entry, unsigned, before the genuine one" "entry '$name/host.exe': appears twice" \
    "$name.zip" first "$name/host.exe" "$unsigned_host"
new_release
"$edit" "$download/$sigs" "$release/$sigs" drop "$p/host.exe.sig"
"$edit" "$download/$name.zip" "$release/$name.zip" put "$name/host.exe" "$unsigned_host"
row "a program without its .sig" "$p/host.exe: unsigned"
hostile "a .sig without its file" "signatures/$p/extra.exe.sig: a signature for a file that no package holds" \
    "$sigs" put "$p/extra.exe.sig" "$work/honest-signatures/$p/host.exe.sig"
new_release
"$edit" "$download/$sigs" "$release/$sigs" put "$p/host.exe.sig" "$work/sha1-host.exe.sig"
"$edit" "$download/$name.zip" "$release/$name.zip" put "$name/host.exe" "$work/sha1-host.exe"
row "host.exe signed with SHA-1 digests by the real key" "$p/host.exe: signed with a SHA1 digest: only SHA-256 is accepted"
new_release
cp "$work/other-signed"/*.zip "$release/"
row "a release signed by another CA, against the real root" "TORNEVAL.dll: signed by CN=Someone Else, SHA-256 [0-9A-F]{64}; the signature does not verify"
options=(--signer "$work/signer.pem")
row "a release signed by another CA, against the real signer" "TORNEVAL.dll: signed by CN=Someone Else, SHA-256 [0-9A-F]{64}, not by the signer trusted"
options=()
new_release
row "no signer given, none published" "no release signer is published in tools/release-signer|not by the signer trusted"
options=(--ca "$ca")
new_release
tool=$stale_source/tools/verify-release rebuilt_sums=rebuilt  # this row must rebuild
row "a stale build after a one-string source change" "TORNEVAL.dll: (not what the source gives|its signature is for other bytes)"
tool=""
grep -q "^Rebuild: *$work/rebuild was built from other source (commit $(git -C "$here" rev-parse HEAD)," "$release.log" ||
    fail "the stale build was not named"
grep -q "^WARNING .*uncommitted changes" "$release.log" || fail "the uncommitted change was not warned of"
# The same change hidden from git status (assume-unchanged): still warned of; the build reused.
git -C "$stale_source" update-index --assume-unchanged controller/enhancer_window.cpp
[ -z "$(git -C "$stale_source" status --porcelain --untracked-files=no)" ] || fail "git status still shows the change"
tool=$stale_source/tools/verify-release rebuilt_sums=rebuilt
row "the change marked assume-unchanged" "TORNEVAL.dll: (not what the source gives|its signature is for other bytes)"
tool=""
grep -q "^WARNING .*uncommitted changes" "$release.log" || fail "the change marked assume-unchanged was not warned of"
echo "ok: $rows hostile releases refused, each naming its problem; the canary never written, the rebuild's packages untouched"

# 8. tools/release never empties a folder: a non-empty one is refused with its files kept,
#    the checkout is refused even with --force.
mkdir -p "$work/earlier"
echo "notes" >"$work/earlier/notes.txt"
status=0
(cd "$work" && "$here/tools/release" earlier) >"$work/release-refused.log" 2>&1 || status=$?
[ "$status" != 0 ] && [ -f "$work/earlier/notes.txt" ] || fail "tools/release into a non-empty folder: exit $status"
echo "ok: tools/release into a non-empty folder: exit $status: $(cat "$work/release-refused.log")"
for how in "" --force; do
    status=0
    (cd "$here" && tools/release $how .) >"$work/release-refused.log" 2>&1 || status=$?
    [ "$status" != 0 ] || fail "tools/release $how . passed"
    [ -e "$here/.git" ] || fail "tools/release $how .: the checkout's .git is gone"
    echo "ok: tools/release $how . in the checkout: exit $status: $(cat "$work/release-refused.log")"
done
echo "the signed release: every check held"
