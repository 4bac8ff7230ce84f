#!/bin/sh
# Makes the updater's test repositories under OUT: signing keys in a private GNUPGHOME (an RSA and
# a DSA key the rpm database will trust, and a stranger's key it will not), packages built by
# rpmbuild from generated specs (no files: rpm -U only records them in the scratch database),
# rpm-md metadata by createrepo_c, the qovdata list added with modifyrepo_c, and repomd.xml signed.
# Usage: make-test-repos.sh OUT QOV_NAMESPACE
set -eu
OUT=$1
QOVNS=$2
export GNUPGHOME="$OUT/gnupg"
mkdir -p "$GNUPGHOME" "$OUT/rpms" "$OUT/www"
chmod 700 "$GNUPGHOME"
gen() { gpg --batch --passphrase '' --quick-gen-key "$1" "$2" sign never >/dev/null 2>&1; }
gen 'Repo Signer <repo@example.invalid>' rsa2048
gen 'Dsa Signer <dsa@example.invalid>' dsa2048
gen 'Stranger <stranger@example.invalid>' rsa2048
gpg --batch --armor --export 'Repo Signer' > "$OUT/rsa.asc"
gpg --batch --armor --export 'Dsa Signer' > "$OUT/dsa.asc"

# build NAME VERSION RELEASE [SPEC LINES...]
build() {
    name=$1 ver=$2 rel=$3
    shift 3
    spec="$OUT/rpms/$name-$ver-$rel.spec"
    {
        printf 'Name: %s\nVersion: %s\nRelease: %s\nSummary: test\nLicense: none\nBuildArch: noarch\n' "$name" "$ver" "$rel"
        for line in "$@"; do printf '%s\n' "$line"; done
        printf '%%description\ntest\n%%files\n'
    } > "$spec"
    rpmbuild -bb --quiet --define "_topdir $OUT/rpmbuild" --define '_build_id_links none' "$spec" >/dev/null 2>&1
    cp "$OUT/rpmbuild/RPMS/noarch/$name-$ver-$rel.noarch.rpm" "$OUT/rpms/"
}
# sign FILE SIGNER
sign() {
    rpmsign --addsign --define '__gpg /usr/bin/gpg' --define "_gpg_name $2" --define "_gpg_path $GNUPGHOME" "$1" >/dev/null 2>&1
}
pkg() { echo "$OUT/rpms/$1.noarch.rpm"; }

# What the scratch database starts with.
build qov-release 1.0 1
build appa 1.0 1
build updater 1.19 1 'Provides: updater-running = 1.19'
# What repositories offer.
build qov-release 0.9 1
build appa 1.1 1
build appa 0.9 1
build updater 2.0 1 'Provides: updater-running = 2.0'
build os-update-requirements 1 1 'Requires: os-update-requirement/firmware >= 2.0'
mkdir -p "$OUT/rpms/needs-updater"
build appa 1.2 1 'Requires: updater-running >= 2.0'

for p in qov-release-0.9-1 appa-1.1-1 appa-0.9-1 updater-2.0-1 os-update-requirements-1-1 appa-1.2-1; do
    sign "$(pkg $p)" 'Repo Signer'
done
cp "$(pkg appa-1.1-1)" "$OUT/rpms/appa-1.1-1.unsigned.rpm"
rpmsign --delsign "$OUT/rpms/appa-1.1-1.unsigned.rpm" >/dev/null 2>&1
cp "$OUT/rpms/appa-1.1-1.unsigned.rpm" "$OUT/rpms/appa-1.1-1.dsa.rpm"
sign "$OUT/rpms/appa-1.1-1.dsa.rpm" 'Dsa Signer'
cp "$OUT/rpms/appa-1.1-1.unsigned.rpm" "$OUT/rpms/appa-1.1-1.stranger.rpm"
sign "$OUT/rpms/appa-1.1-1.stranger.rpm" 'Stranger'

# repo NAME SIGNER FILE... : a repository of those files (as FILE:NAME-IN-REPO when renamed)
repo() {
    name=$1 signer=$2
    shift 2
    dir="$OUT/www/$name"
    mkdir -p "$dir/Packages"
    for f in "$@"; do
        src=${f%%:*}
        dst=${f#*:}
        [ "$dst" = "$f" ] && dst=$(basename "$src")
        cp "$src" "$dir/Packages/$dst"
    done
    createrepo_c --quiet --general-compress-type=gz --no-database "$dir" >/dev/null
    if [ -f "$dir/Packages/qovdata.xml" ]; then
        modifyrepo_c --mdtype=qovdata "$dir/Packages/qovdata.xml" "$dir/repodata" >/dev/null
        rm "$dir/Packages/qovdata.xml"
    fi
    if [ "$signer" != none ]; then
        gpg --batch --yes -u "$signer" --detach-sign --armor -o "$dir/repodata/repomd.xml.asc" "$dir/repodata/repomd.xml"
    fi
}
rename() { echo "$1:appa-1.1-1.noarch.rpm"; }

repo good 'Repo Signer' "$(pkg appa-1.1-1)"
repo dsa 'Repo Signer' "$(rename "$OUT/rpms/appa-1.1-1.dsa.rpm")"
repo unsigned 'Repo Signer' "$(rename "$OUT/rpms/appa-1.1-1.unsigned.rpm")"
repo stranger 'Repo Signer' "$(rename "$OUT/rpms/appa-1.1-1.stranger.rpm")"
repo older 'Repo Signer' "$(pkg appa-0.9-1)" "$(pkg qov-release-0.9-1)"
repo badkey 'Stranger' "$(pkg appa-1.1-1)"
repo noasc none "$(pkg appa-1.1-1)"
repo tampered 'Repo Signer' "$(pkg appa-1.1-1)"
sed -i 's/<revision>/<revision>9/' "$OUT/www/tampered/repodata/repomd.xml"
repo changed 'Repo Signer' "$(pkg appa-1.1-1)"
cp "$(pkg appa-1.0-1)" "$OUT/www/changed/Packages/appa-1.1-1.noarch.rpm"
repo requirement 'Repo Signer' "$(pkg appa-1.1-1)" "$(pkg os-update-requirements-1-1)"
repo needsupdater 'Repo Signer' "$(pkg appa-1.2-1)" "$(pkg updater-2.0-1)"

# A firmware upgrade package (qovpkg) beside an unmet requirement: the run restarts for it.
mkdir -p "$OUT/www/firmware/Packages"
printf 'firmware image\n' > "$OUT/www/firmware/Packages/fw-up-2.0-1.pkg"
sum=$(sha256sum "$OUT/www/firmware/Packages/fw-up-2.0-1.pkg" | cut -d' ' -f1)
cat > "$OUT/www/firmware/Packages/qovdata.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<qovdata xmlns="$QOVNS" xmlns:c="http://linux.duke.edu/metadata/common" packages="1">
<c:package type="qovpkg"><c:name>fw-up</c:name><c:arch>noarch</c:arch><c:version epoch="0" ver="2.0" rel="1"/>
<c:checksum type="sha256">$sum</c:checksum><c:location href="Packages/fw-up-2.0-1.pkg"/><c:size installed="4096"/>
<c:format><group>firmware</group></c:format></c:package>
</qovdata>
XML
repo firmware 'Repo Signer' "$(pkg appa-1.1-1)" "$(pkg os-update-requirements-1-1)"

gpgconf --kill all >/dev/null 2>&1 || true
