#!/bin/sh
# Makes the PDF fixtures of the reader tests: the pages are drawn by rsvg-convert from the SVG
# sources here, qpdf makes the odd cases. Run by hand when a fixture must change; the tests
# only read the results.
set -eu
cd "$(dirname "$0")"
rsvg-convert -f pdf -o pages.pdf page1.svg page2.svg page3.svg
rsvg-convert -f pdf -o alpha.pdf alpha.svg
# A user password is needed to read it.
qpdf --encrypt secret owner 256 -- pages.pdf encrypted.pdf
# Readable without a password (owner password only), as most restricted documents are.
qpdf --encrypt "" owner 256 -- pages.pdf restricted.pdf
# An attachment in the document's name tree.
qpdf --add-attachment page1.svg -- pages.pdf attachment.pdf
# Damaged beyond repair: the header survives, the body is overwritten with noise.
head -c 16 pages.pdf > damaged.pdf
head -c 4000 /dev/zero | tr '\0' 'x' >> damaged.pdf
# Damaged but repairable: the cross-reference offsets are wrong.
qpdf --object-streams=disable --compress-streams=n pages.pdf plain.pdf
sed 's/^\([0-9]\{10\}\) 00000 n/0000000001 00000 n/' plain.pdf > badxref.pdf
rm plain.pdf
