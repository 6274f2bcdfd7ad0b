// The sets added to the table, each through every path text takes: conversion both
// ways and in pieces, an encoded word in a header, eight-bit header text in the
// article's set, and a body read in pieces.
#include <gtest/gtest.h>

#include <string>

#include "message/binary_text.h"
#include "message/header_block.h"
#include "message/mime_sections.h"

using namespace std::string_literals;

namespace {

struct SetRow {
    Charset::Id cs;
    std::string bytes; // the text in the set
    const char *utf8;
    // Read a byte at a time, when that differs: a Vietnamese tone mark that starts
    // a new piece stays a combining mark of its own.
    const char *inPieces = nullptr;
};

const SetRow setRows[] = {
    {Charset::WINDOWS_1250, "\xAF\xF3\xB3\xE6"s, "Żółć"},
    {Charset::WINDOWS_1253, "\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC"s, "Ελληνικά"},
    {Charset::WINDOWS_1254, "\xDEi\xFEli"s, "Şişli"},
    {Charset::WINDOWS_1255, "\xF9\xEC\xE5\xED"s, "שלום"},
    {Charset::WINDOWS_1256, "\xE3\xD1\xCD\xC8\xC7"s, "مرحبا"},
    {Charset::WINDOWS_1257, "\xC0\xFEuolas"s, "Ąžuolas"},
    {Charset::WINDOWS_1258, "Vi\xEA\xF2t"s, "Việt", "Vi\u00EA\u0323t"},
    {Charset::WINDOWS_874, "\xCA\xC7\xD1\xCA\xB4\xD5"s, "สวัสดี"},
    {Charset::KOI8_U, "\xF5\xCB\xD2\xC1\xA7\xCE\xC1"s, "Україна"},
    {Charset::IBM866, "\x8F\xE0\xA8\xA2\xA5\xE2"s, "Привет"},
    {Charset::MAC_CYRILLIC, "\x8F\xF0\xE8\xE2\xE5\xF2"s, "Привет"},
    {Charset::ISO_8859_16, "\xAAtiin\xFE\xE3"s, "Știință"},
    {Charset::ISO_8859_8_I, "\xF9\xEC\xE5\xED"s, "שלום"},
    {Charset::SHIFT_JIS,
     "\x93\xFA\x96{\x8C\xEA\x83"s
     "e\x83L\x83X\x83g"s,
     "日本語テキスト"},
    {Charset::EUC_JP, "\xC6\xFC\xCB\xDC\xB8\xEC\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8"s, "日本語テキスト"},
    {Charset::ISO_2022_JP, "\x1B$BF|K\\8l%F%-%9%H\x1B(B"s, "日本語テキスト"},
    {Charset::GBK, "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4"s, "中文测试"},
    {Charset::GB18030, "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\xA2\xE3"s, "中文测试€"},
    {Charset::BIG5, "\xA4\xA4\xA4\xE5\xB4\xFA\xB8\xD5"s, "中文測試"},
    {Charset::EUC_KR, "\xC7\xD1\xB1\xB9\xBE\xEE"s, "한국어"},
    {Charset::ISO_2022_KR, "\x1B$)C\x0EGQ19>n\x0F"s, "한국어"},
    {Charset::ISO_2022_CN, "\x1B$)A\x0EVPND\x0F"s, "中文"},
    {Charset::UTF16LE, "A\0\xE9\0"s, "Aé"},
    {Charset::UTF16BE, "\0A\0\xE9"s, "Aé"},
};

std::string toUtf8(Charset::Id cs, const std::string &bytes, Charset::ConvState *state = nullptr) {
    std::string out;
    EXPECT_TRUE(Charset::convert(cs, bytes, Charset::UTF8, &out, state));
    return out;
}

TEST(CharsetSets, ConvertBothWaysWholeAndInPieces) {
    for (const SetRow &r : setRows) {
        SCOPED_TRACE(Charset::name(r.cs));
        EXPECT_EQ(toUtf8(r.cs, r.bytes), r.utf8);
        std::string back;
        EXPECT_TRUE(Charset::convert(Charset::UTF8, r.utf8, r.cs, &back));
        EXPECT_EQ(back, r.bytes);
        // A byte at a time with one state, as the body reader feeds pieces; the
        // shift state of the ISO-2022 sets lasts from piece to piece.
        Charset::ConvState state;
        std::string all, piece;
        for (char c : r.bytes) {
            (void)Charset::convert(r.cs, std::string(1, c), Charset::UTF8, &piece, &state);
            all += piece;
        }
        EXPECT_EQ(all, r.inPieces ? r.inPieces : r.utf8);
    }
}

TEST(CharsetSets, EncodedWordsAndEightBitHeaders) {
    for (const SetRow &r : setRows) {
        SCOPED_TRACE(Charset::name(r.cs));
        std::string b64, out;
        BinaryText::base64Encode(r.bytes, &b64);
        std::string word = "=?"s + Charset::name(r.cs) + "?B?" + b64 + "?=";
        HeaderBlock::headerDecode(&out, "Re: " + word + " (2)", Charset::ISO_8859_1);
        EXPECT_EQ(out, "Re: "s + r.utf8 + " (2)");
        // The same bytes as Q, the word name in lower case.
        std::string q = "=?"s + Text::lowerStr(Charset::name(r.cs)) + "?Q?";
        for (char c : r.bytes) TransferEncoding::qpEncodeChar(&q, (unsigned char)c);
        HeaderBlock::headerDecode(&out, q + "?=", Charset::ISO_8859_1);
        EXPECT_EQ(out, r.utf8);
        // Eight-bit text without words is in the article's set, where that set can
        // be a header's at all.
        if (Charset::asciiTransparent(r.cs) || r.cs == Charset::ISO_2022_JP) {
            HeaderBlock::headerDecode(&out, "x " + r.bytes + " y", r.cs);
            EXPECT_EQ(out, "x "s + r.utf8 + " y");
        }
    }
}

TEST(CharsetSets, ArticlesReadInTheirSet) {
    for (const SetRow &r : setRows) {
        SCOPED_TRACE(Charset::name(r.cs));
        if (!Charset::asciiTransparent(r.cs) && r.cs != Charset::ISO_2022_JP) continue;
        // A header block names the set by one of its labels; the body is read in it.
        HeaderBlock h;
        for (const std::string &line : {"From: " + r.bytes + " <a@example.test>"s, "Subject: " + r.bytes,
                                        "Content-Type: text/plain; charset=\""s + Charset::name(r.cs) + "\""})
            h.add(line);
        h.end();
        EXPECT_EQ(h.charsetGet(), r.cs);
        EXPECT_EQ(h.stringSubject(), r.utf8);
        EXPECT_EQ(h.stringAuthor(), r.utf8);
        EXPECT_EQ(h.stringEmail(), "a@example.test");
        std::string body;
        Charset::ConvState state;
        std::string piece, all;
        for (size_t i = 0; i < r.bytes.size(); i += 3) {
            MimeSections::textToUTF8(h.charsetGet(), r.bytes.substr(i, 3), &piece, &state);
            all += piece;
        }
        if (!r.inPieces) {
            EXPECT_EQ(all, r.utf8);
        }
    }
}

} // namespace
