/*
 * Checks single-byte code pages against their tables. Latin-1 must give each byte the character of
 * the same value. A hand-built sample page must map characters to bytes and back again. The
 * printable form of each byte must follow from the page its table was built from. Forms come from
 * MakeByteForms for a given page, or from the ready-made LatinByteForms and SystemByteForms
 * tables, which must agree with it. The system page is checked against code page 1252 when built
 * for Windows, and against Latin-1 elsewhere.
 */
#include "model/ByteForms.h"
#include "platform/CodePage.h"

#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Reads the first size code units of the form's chars as a QString, so a form compares directly
// with a string literal.
QString formText(const ByteForm& form) {
    return QString(reinterpret_cast<const QChar*>(form.chars.data()), form.size);
}

// A code page like Windows-1252 in the bytes that tell: the euro sign at 0x80, 0x81 undefined,
// the single guillemets at 0x8B and 0x9B, the no-break space at 0xA0.
CodePage sampleCodePage() {
    // Starts as the identity, so every byte not overridden below keeps its Latin-1 character.
    std::array<char16_t, 256> chars{};
    for (int b = 0; b < 256; ++b)
        chars[std::size_t(b)] = char16_t(b);
    chars[0x80] = u'\u20AC';
    // Marks 0x81 as a byte with no character, so no character can map back to it.
    chars[0x81] = CodePage::NoCharacter;
    chars[0x8B] = u'\u2039';
    chars[0x9B] = u'\u203A';
    // Byte 0x9F gives U+0178, a character above U+00FF that still has a single byte here.
    chars[0x9F] = u'\u0178';
    return CodePage(QStringLiteral("sample"), chars);
}

} // namespace

class TestCodePage : public QObject {
    Q_OBJECT
private slots:
    void latin1IsEveryByteItself();
    void byteOfCharacter_data();
    void byteOfCharacter();
    void formsFollowTheTable_data();
    void formsFollowTheTable();
    void systemCodePage();
};

void TestCodePage::latin1IsEveryByteItself() {
    const CodePage& latin1 = CodePage::Latin1();
    QCOMPARE(latin1.Name(), QStringLiteral("Latin-1"));
    for (int b = 0; b < 256; ++b) {
        QCOMPARE(int(latin1.Character(uchar(b))), b);
        QCOMPARE(latin1.Byte(char32_t(b)), b);
    }
}

// latin1 picks the page, character is the code point asked for, and byte is the expected answer,
// with -1 meaning the page has no byte for it.
void TestCodePage::byteOfCharacter_data() {
    QTest::addColumn<bool>("latin1");
    QTest::addColumn<uint>("character");
    QTest::addColumn<int>("byte");
    QTest::newRow("Latin-1: A") << true << uint('A') << 0x41;
    QTest::newRow("Latin-1: y diaeresis") << true << 0xFFu << 0xFF;
    // In Latin-1 a character maps to a byte only when its value is below 0x100, so the euro sign
    // and U+0100 get -1.
    QTest::newRow("Latin-1: euro sign") << true << 0x20ACu << -1;
    QTest::newRow("Latin-1: U+0100") << true << 0x100u << -1;
    QTest::newRow("Latin-1: outside the BMP") << true << 0x1F600u << -1;
    QTest::newRow("sample: euro sign") << false << 0x20ACu << 0x80;
    // Byte 0x80 now holds the euro sign, so no byte gives U+0080 any more.
    QTest::newRow("sample: U+0080 has no byte") << false << 0x80u << -1;
    QTest::newRow("sample: U+0081 has no byte") << false << 0x81u << -1;
    QTest::newRow("sample: Y diaeresis") << false << 0x178u << 0x9F;
    QTest::newRow("sample: U+FFFF") << false << 0xFFFFu << -1;
    QTest::newRow("sample: e acute") << false << 0xE9u << 0xE9;
}

void TestCodePage::byteOfCharacter() {
    QFETCH(bool, latin1);
    QFETCH(uint, character);
    QFETCH(int, byte);
    // sample is a named local so that page can refer to it or to the shared Latin-1 page without
    // copying either.
    const CodePage sample = sampleCodePage();
    const CodePage& page = latin1 ? CodePage::Latin1() : sample;
    QCOMPARE(page.Byte(char32_t(character)), byte);
    // A byte that was found must give back the same character, which checks that Byte and
    // Character are inverses wherever Byte succeeds.
    if (byte >= 0)
        QCOMPARE(uint(page.Character(uchar(byte))), character);
}

void TestCodePage::formsFollowTheTable_data() {
    QTest::addColumn<bool>("latin1");
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("form");
    // In Latin-1 the C1 controls 0x80 to 0x9F, the no-break space and the soft hyphen are shown as
    // their hex code in guillemets, while é is shown as itself.
    QTest::newRow("Latin-1: 0x80, a C1 control") << true << 0x80 << QStringLiteral(u"‹80›");
    QTest::newRow("Latin-1: 0x81") << true << 0x81 << QStringLiteral(u"‹81›");
    QTest::newRow("Latin-1: 0x9F") << true << 0x9F << QStringLiteral(u"‹9F›");
    QTest::newRow("Latin-1: no-break space") << true << 0xA0 << QStringLiteral(u"‹A0›");
    QTest::newRow("Latin-1: soft hyphen") << true << 0xAD << QStringLiteral(u"‹AD›");
    QTest::newRow("Latin-1: e acute") << true << 0xE9 << QStringLiteral(u"é");
    // C0 controls and DEL are shown by their name instead of by hex.
    QTest::newRow("Latin-1: ESC") << true << 0x1B << QStringLiteral(u"‹ESC›");
    QTest::newRow("sample: euro sign") << false << 0x80 << QStringLiteral(u"€");
    QTest::newRow("sample: undefined") << false << 0x81 << QStringLiteral(u"‹81›");
    // Byte 0x85 keeps its identity character U+0085, a C1 control, so it is shown as code like in
    // Latin-1.
    QTest::newRow("sample: C1 control the page keeps") << false << 0x85 << QStringLiteral(u"‹85›");
    // A form cannot be faked from bytes: the guillemets themselves are shown by code.
    QTest::newRow("sample: opening guillemet") << false << 0x8B << QStringLiteral(u"‹8B›");
    QTest::newRow("sample: closing guillemet") << false << 0x9B << QStringLiteral(u"‹9B›");
    // 0x9F gives a printable Ÿ here, while in Latin-1 the same byte is a control shown as ‹9F›.
    QTest::newRow("sample: Y diaeresis") << false << 0x9F << QStringLiteral(u"Ÿ");
    QTest::newRow("sample: no-break space") << false << 0xA0 << QStringLiteral(u"‹A0›");
    QTest::newRow("sample: DEL") << false << 0x7F << QStringLiteral(u"‹DEL›");
}

void TestCodePage::formsFollowTheTable() {
    QFETCH(bool, latin1);
    QFETCH(int, byte);
    QFETCH(QString, form);
    // The table is built per row from whichever page the row names.
    const ByteFormTable forms = MakeByteForms(latin1 ? CodePage::Latin1() : sampleCodePage());
    QCOMPARE(formText(forms[std::size_t(byte)]), form);
    // The prebuilt Latin-1 table must match one built by MakeByteForms from CodePage::Latin1.
    if (latin1)
        QCOMPARE(formText(LatinByteForms()[std::size_t(byte)]), form);
}

// On Windows the system's own single-byte code page (Windows-1252 in the test's Wine prefix),
// elsewhere Latin-1.
void TestCodePage::systemCodePage() {
    const CodePage& system = CodePage::System();
    const ByteFormTable& forms = SystemByteForms();
#ifdef Q_OS_WIN
    // Requires the active ANSI code page to be 1252, so the checks that follow test a known table.
    QCOMPARE(::GetACP(), 1252u);
    QCOMPARE(system.Name(), QStringLiteral("Windows-1252"));
    QCOMPARE(system.Byte(0x20AC), 0x80);
    QCOMPARE(system.Character(0x80), u'\u20AC');
    QCOMPARE(system.Character(0x9F), u'\u0178');
    QCOMPARE(system.Byte(0x178), 0x9F);
    // These are the five bytes that Windows-1252 leaves undefined.
    for (const int undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        QVERIFY2(!system.HasCharacter(uchar(undefined)), qPrintable(QString::number(undefined)));
        // No other byte maps to the character of the same value, so Byte also answers -1 for it.
        QCOMPARE(system.Byte(char32_t(undefined)), -1);
        // For example, 0x8D gives "‹8d›" from arg with base 16, and toUpper turns it into "‹8D›".
        QCOMPARE(formText(forms[std::size_t(undefined)]),
                 QStringLiteral(u"‹%1›").arg(undefined, 2, 16).toUpper());
    }
    QCOMPARE(formText(forms[0x80]), QStringLiteral(u"€"));
    // In Windows-1252, 0x85 is the ellipsis and is shown as itself, unlike the sample page where
    // 0x85 stays a control.
    QCOMPARE(formText(forms[0x85]), QStringLiteral(u"…"));
    QCOMPARE(formText(forms[0x8B]), QStringLiteral(u"‹8B›"));
#else
    // Off Windows, the system page is Latin-1, so the euro sign has no byte and 0x80 is a control
    // shown by its code.
    QCOMPARE(system.Name(), QStringLiteral("Latin-1"));
    for (int b = 0; b < 256; ++b)
        QCOMPARE(int(system.Character(uchar(b))), b);
    QCOMPARE(system.Byte(0x20AC), -1);
    QCOMPARE(formText(forms[0x80]), QStringLiteral(u"‹80›"));
#endif
    // é at 0xE9 is the same on both pages, so this check holds on every platform.
    QCOMPARE(formText(forms[0xE9]), QStringLiteral(u"é"));
}

QTEST_GUILESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
