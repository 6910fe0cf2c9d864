#pragma once

// Key/value rows in the text a person pastes: dotenv lines, shell `export` lines and two-column
// rows copied from a spreadsheet (tab-separated). A pure function of the text; it never throws.
//
// The pasted text may hold secrets, so it is read as bytes and every value, and every skipped
// line (which may be a bare secret), stays in SecretBytes. Keys are names, not secrets.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <string>
#include <vector>

namespace vantle {

struct ClipboardSecretRow {
    std::string key;    // upper-cased
    SecretBytes value;  // never empty
};

struct ClipboardSecretRows {
    std::vector<ClipboardSecretRow> rows;  // in line order; a key may repeat
    // One entry per line that held data but gave no row, in line order: the whole line when it has
    // no separator or an empty key, the upper-cased key when its value cannot be read.
    std::vector<SecretBytes> skipped;
};

// Lines end at LF, CR, CR LF, VT, FF, U+0085, U+2028 and U+2029. Blank lines and lines that begin
// with "#" are in neither list. The separator is the first tab, or, in a line without a tab, the
// first "=". Values may be double-quoted (a backslash escapes the next character, and stays in
// the value), single-quoted (no escapes) or bare (cut at a " #" comment).
ClipboardSecretRows parseClipboardSecretRows(ByteView text);

}  // namespace vantle
