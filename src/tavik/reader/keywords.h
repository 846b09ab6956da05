// The reserved words, once: X(enumerator, spelling) in the order of their
// values, from 1 (keyProgram) on. TKeyword, the word table and
// TCurrentToken::Key2String are built from this list. The values are fixed:
// a new word goes at the end, and becomes reserved in every source.
#pragma once

// clang-format off
#define TAVIK_KEYWORDS(X)                \
    X(keyProgram,      "program")        \
    X(keyConst,        "const")          \
    X(keyImports,      "imports")        \
    X(keyProcedure,    "procedure")      \
    X(keyFunction,     "function")       \
    X(keyStdcall,      "stdcall")        \
    X(keyIf,           "if")             \
    X(keyElseif,       "elseif")         \
    X(keyElse,         "else")           \
    X(keyRepeat,       "repeat")         \
    X(keyUntil,        "until")          \
    X(keyWhile,        "while")          \
    X(keyContinue,     "continue")       \
    X(keyBreak,        "break")          \
    X(keyBlock,        "block")          \
    X(keyReturn,       "return")         \
    X(keyUses,         "uses")           \
    X(keyInline,       "inline")         \
    X(keyTokenType,    "tokentype")      \
    X(keyType,         "type")           \
    X(keyAs,           "as")             \
    X(keyEnum,         "enum")           \
    X(keyUnion,        "union")          \
    X(keyOrd,          "ord")            \
    X(keyExports,      "exports")        \
    X(keyEntry,        "entry")          \
    X(keySizeOf,       "sizeof")         \
    X(keyTokenText,    "tokentext")      \
    X(keyCastType,     "casttype")       \
    X(keyIsPtrType,    "isptrtype")      \
    X(keyIsSignedType, "issignedtype")   \
    X(keyExitIf,       "exitif")
// clang-format on
