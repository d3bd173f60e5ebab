/*
 * Checks how ReceiveRenderer turns received bytes into display text: printable bytes stay as they
 * are, controls and some high bytes become bracketed forms, and CR, LF and CR LF each become one
 * line break. It also places wrap points beside forms and display breaks past a line bound.
 * expectedFor states the single-byte mapping, while the data rows spell out sequences by hand so
 * the mapping is not only checked against itself. Several tests feed input in pieces through one
 * renderer, proving that a pending CR and the current line length carry over between Render calls
 * and that Reset drops both.
 */
#include "model/ReceiveRenderer.h"

#include "support/CodePageCases.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTest>

class TestReceiveRenderer : public QObject {
    Q_OBJECT
private slots:
    void everyByteValue();
    void symbols_data();
    void symbols();
    void wholeRangeInOneStream();
    void lineBreaks_data();
    void lineBreaks();
    void displayBreak_data();
    void displayBreak();
    void displayBreakAtDefaultBound();
    void boundHoldsTheLongestForm();
    void resetForgetsState();
    void copiedAsShown();
};

// The documented mapping, written out by range.
static QString expectedFor(int b) {
    // Names of the 32 C0 controls in byte order, so c0.at(b) for any b up to 0x1F is that byte's
    // inner name.
    static const QStringList c0 =
        QStringLiteral("NUL SOH STX ETX EOT ENQ ACK BEL BS HT LF VT FF CR SO SI "
                       "DLE DC1 DC2 DC3 DC4 NAK SYN ETB CAN EM SUB ESC FS GS RS US")
            .split(QLatin1Char(' '));
    const auto bracketed = [](const QString& inner) {
        // Every form is its inner text between single guillemets, e.g. byte 0x1B becomes ‹ESC›.
        return QStringLiteral(u"\u2039") + inner + QStringLiteral(u"\u203A");
    };
    // A lone CR or a lone LF is one line break; CR LF pairing needs two bytes, which this
    // single-byte mapping never sees.
    if (b == 0x0A || b == 0x0D)
        return QStringLiteral("\n");
    if (b == 0x09)
        return QStringLiteral("\t");
    if (b <= 0x1F)
        return bracketed(c0.at(b));
    if (b <= 0x7E)
        return QString(QChar(char16_t(b)));
    if (b == 0x7F)
        return bracketed(QStringLiteral("DEL"));
    // Bytes 0x80 to 0x9F depend on the code page the tests run under, so ExpectedHighForm supplies
    // their form.
    if (b <= 0x9F)
        return ExpectedHighForm(b);
    // The no-break space and the soft hyphen appear as their upper-case hex value, e.g. 0xAD gives
    // ‹AD›, so neither can vanish or pass for a blank.
    if (b == 0xA0 || b == 0xAD)
        return bracketed(QString::number(b, 16).toUpper());
    return QString(QChar(char16_t(b)));
}

void TestReceiveRenderer::everyByteValue() {
    // A fresh renderer per byte keeps any state, such as a pending CR or the line length, from
    // reaching the next byte; a lone byte never gets a wrap point.
    for (int b = 0; b < 256; ++b) {
        ReceiveRenderer r;
        const char c = char(b);
        QCOMPARE(r.Render(QByteArrayView(&c, 1)), expectedFor(b));
    }
}

// A few values spelled out, so the table above is not only checked against itself.
void TestReceiveRenderer::symbols_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("NUL") << QByteArray(1, '\0') << QStringLiteral(u"‹NUL›");
    QTest::newRow("SOH STX ETX") << QByteArray("\x01\x02\x03")
                                 << QStringLiteral(u"‹SOH›\u200B‹STX›\u200B‹ETX›");
    QTest::newRow("ACK NAK") << QByteArray("\x06\x15") << QStringLiteral(u"‹ACK›\u200B‹NAK›");
    QTest::newRow("BEL") << QByteArray("\x07") << QStringLiteral(u"‹BEL›");
    QTest::newRow("BS") << QByteArray("\x08") << QStringLiteral(u"‹BS›");
    QTest::newRow("VT FF") << QByteArray("\x0B\x0C") << QStringLiteral(u"‹VT›\u200B‹FF›");
    QTest::newRow("XON XOFF") << QByteArray("\x11\x13") << QStringLiteral(u"‹DC1›\u200B‹DC3›");
    QTest::newRow("ESC [2J") << QByteArray("\x1B[2J") << QStringLiteral(u"‹ESC›\u200B[2J");
    QTest::newRow("US") << QByteArray("\x1F") << QStringLiteral(u"‹US›");
    QTest::newRow("DEL") << QByteArray("\x7F") << QStringLiteral(u"‹DEL›");
    // C1 controls in Latin-1; in Windows-1252 the euro sign, an ellipsis and a letter.
    QTest::newRow("0x80, 0x85, 0x9F")
        << QByteArray("\x80\x85\x9F")
        << (TestCodePageIs1252 ? QStringLiteral(u"€…Ÿ")
                               : QStringLiteral(u"‹80›\u200B‹85›\u200B‹9F›"));
    // None of these bytes has a character in Windows-1252, so both code pages show them as hex
    // forms.
    QTest::newRow("bytes with no character in Windows-1252")
        << QByteArray("\x81\x8D\x8F\x90\x9D")
        << QStringLiteral(u"‹81›\u200B‹8D›\u200B‹8F›\u200B‹90›\u200B‹9D›");
    // The two outer bytes appear as hex forms, so the letters ESC between them stay plain text
    // with wrap points around them and never read as the form ‹ESC›.
    QTest::newRow("guillemets of Windows-1252 cannot fake a form")
        << QByteArray("\x8B"
                      "ESC\x9B")
        << QStringLiteral(u"‹8B›\u200BESC\u200B‹9B›");
    QTest::newRow("soft hyphen between no-break spaces")
        << QByteArray("\xA0\xAD\xA0") << QStringLiteral(u"‹A0›\u200B‹AD›\u200B‹A0›");
    QTest::newRow("Latin-1 letters")
        << QByteArray("caf\xE9 \xFC\xDF") << QStringLiteral(u"café üß");
    QTest::newRow("NBSP, inverted !, yen, y diaeresis")
        << QByteArray("\xA0\xA1\xA5\xFF") << QStringLiteral(u"‹A0›\u200B¡¥ÿ");
    QTest::newRow("tab") << QByteArray("a\tb") << QStringLiteral("a\tb");
    // Where the widget may wrap: beside a form, unless a blank is there already.
    QTest::newRow("text, form, text")
        << QByteArray("ab\x06xy") << QStringLiteral(u"ab\u200B‹ACK›\u200Bxy");
    // No wrap point is added next to a space or a tab, since the widget can already wrap there.
    QTest::newRow("blanks beside forms")
        << QByteArray("a \x06 b\t\x15\tc") << QStringLiteral(u"a ‹ACK› b\t‹NAK›\tc");
    // Nothing is added after a line break, and the CR LF here yields a single "\n".
    QTest::newRow("form at the start of each line")
        << QByteArray("\x02x\r\n\x03") << QStringLiteral(u"‹STX›\u200Bx\n‹ETX›");
}

void TestReceiveRenderer::symbols() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    ReceiveRenderer r;
    QCOMPARE(r.Render(bytes), shown);
}

void TestReceiveRenderer::wholeRangeInOneStream() {
    QByteArray all;
    QString expected;
    // Starts as a line break so that byte 0 gets no wrap point before it.
    QString previous = QStringLiteral("\n");
    for (int b = 0; b < 256; ++b) {
        all += char(b);
        const QString shown = expectedFor(b);
        // A wrap point between two on one line where one is a form and neither a blank.
        const auto blank = [](const QString& s) { return s == " " || s == "\t"; };
        // Only a form is shown as more than one character, so size() > 1 marks one. For example,
        // '~' (0x7E) followed by 0x7F gets a wrap point, while 0x1F followed by ' ' (0x20) does
        // not.
        if (previous != "\n" && shown != "\n" && (previous.size() > 1 || shown.size() > 1) &&
            !blank(previous) && !blank(shown))
            expected += QChar(ReceiveRenderer::WrapPoint);
        expected += shown;
        previous = shown;
    }
    ReceiveRenderer r;
    // No display break is expected, so the default bound has to hold the longest line here, which
    // runs from 0x0E to 0xFF with its forms and wrap points.
    QCOMPARE(r.Render(all), expected);
}

// Pieces are separated by '|' in the first column: each is one call.
void TestReceiveRenderer::lineBreaks_data() {
    QTest::addColumn<QByteArray>("pieces");
    QTest::addColumn<QString>("shown");
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << QStringLiteral("a\nb");
    QTest::newRow("LF") << QByteArray("a\nb") << QStringLiteral("a\nb");
    QTest::newRow("CR") << QByteArray("a\rb") << QStringLiteral("a\nb");
    QTest::newRow("LF CR is two") << QByteArray("a\n\rb") << QStringLiteral("a\n\nb");
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QStringLiteral("a\n\nb");
    QTest::newRow("CR LF LF") << QByteArray("a\r\n\nb") << QStringLiteral("a\n\nb");
    // The CR that ends one call is remembered, so the LF that opens the next call adds no second
    // break.
    QTest::newRow("CR LF split") << QByteArray("a\r|\nb") << QStringLiteral("a\nb");
    // An empty piece in between does not forget the pending CR.
    QTest::newRow("CR LF split by empty piece") << QByteArray("a\r||\nb") << QStringLiteral("a\nb");
    // The CR gives its break at once instead of waiting for a possible LF, and the LF after x is a
    // break of its own.
    QTest::newRow("CR, text, LF") << QByteArray("\r|x|\n") << QStringLiteral("\nx\n");
    QTest::newRow("CR LF CR LF in pieces") << QByteArray("\r|\n\r|\n") << QStringLiteral("\n\n");
    // The length is given because the data holds a NUL; that NUL between CR and LF keeps them from
    // pairing.
    QTest::newRow("CR then NUL then LF")
        << QByteArray("\r|\x00|\n", 5) << QStringLiteral(u"\n‹NUL›\n");
}

void TestReceiveRenderer::lineBreaks() {
    QFETCH(QByteArray, pieces);
    QFETCH(QString, shown);
    ReceiveRenderer r;
    QString out;
    // Each piece between '|' characters is one Render call on the same renderer, so state must
    // carry across calls.
    for (const QByteArray& piece : pieces.split('|'))
        out += r.Render(piece);
    QCOMPARE(out, shown);
}

void TestReceiveRenderer::displayBreak_data() {
    QTest::addColumn<QByteArray>("pieces");
    QTest::addColumn<QString>("shown");
    QTest::newRow("at the bound") << QByteArray("abcdefgh") << QStringLiteral("abcdefgh");
    // A display break goes in only when a ninth character arrives, so exactly eight characters
    // give none.
    QTest::newRow("one over") << QByteArray("abcdefghi") << QStringLiteral("abcdefgh\ni");
    QTest::newRow("twice") << QByteArray("abcdefgh12345678x")
                           << QStringLiteral("abcdefgh\n12345678\nx");
    QTest::newRow("real break at the bound")
        << QByteArray("abcdefgh\r\nx") << QStringLiteral("abcdefgh\nx");
    QTest::newRow("real break restarts the count")
        << QByteArray("abcd\nefghijkl") << QStringLiteral("abcd\nefghijkl");
    QTest::newRow("over pieces") << QByteArray("abcd|efgh|ij") << QStringLiteral("abcdefgh\nij");
    // With bound 8, abcdef is 6 characters, the wrap point 1 and ‹81› 4, making 11. The line
    // breaks before the form, and the break takes the wrap point's place.
    QTest::newRow("escape kept whole")
        << QByteArray("abcdef\x81") << QStringLiteral(u"abcdef\n‹81›");
    QTest::newRow("escape and its wrap point kept together")
        << QByteArray("abcd\x81") << QStringLiteral(u"abcd\n‹81›");
    // abc, the wrap point and ‹81› come to exactly 8, so all of them stay on one line.
    QTest::newRow("wrap point that just fits")
        << QByteArray("abc\x81") << QStringLiteral(u"abc\u200B‹81›");
    QTest::newRow("name kept whole") << QByteArray("abcd\x1B") << QStringLiteral(u"abcd\n‹ESC›");
    QTest::newRow("name that just fits")
        << QByteArray("ab\x1B") << QStringLiteral(u"ab\u200B‹ESC›");
    // ‹SOH›, a wrap point and ‹BS› make 5 + 1 + 4 = 10, which is over 8, so each form starts a new
    // line.
    QTest::newRow("names count by their characters")
        << QByteArray("\x01\x08\x0B\x02") << QStringLiteral(u"‹SOH›\n‹BS›\n‹VT›\n‹STX›");
    QTest::newRow("a line of names")
        << QByteArray(4, '\0') << QStringLiteral(u"‹NUL›\n‹NUL›\n‹NUL›\n‹NUL›");
}

void TestReceiveRenderer::displayBreak() {
    QFETCH(QByteArray, pieces);
    QFETCH(QString, shown);
    ReceiveRenderer r(8);
    QString out;
    for (const QByteArray& piece : pieces.split('|'))
        out += r.Render(piece);
    QCOMPARE(out, shown);
}

void TestReceiveRenderer::displayBreakAtDefaultBound() {
    const qsizetype bound = ReceiveRenderer::MaxLineLength;
    ReceiveRenderer r;
    // 3 × bound + 5 x's give three full lines and a last line of five.
    const QString out = r.Render(QByteArray(3 * bound + 5, 'x'));
    const QStringList lines = out.split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0].size(), bound);
    QCOMPARE(lines[2].size(), bound);
    QCOMPARE(lines[3], QStringLiteral("xxxxx"));
}

// A bound below the longest form is raised to it, so that no form is cut and no line is empty.
void TestReceiveRenderer::boundHoldsTheLongestForm() {
    // A bound of 1 could hold no form, so the bound is raised to MaxFormLength.
    ReceiveRenderer r(1);
    QCOMPARE(r.GetMaxLineLength(), ReceiveRenderer::MaxFormLength);
    // The raised bound holds one ‹NUL›, but not ab with a wrap point and ‹81›, so ‹81› moves to
    // its own line.
    QCOMPARE(r.Render(QByteArray("\x00\x1B"
                                 "ab\x81",
                                 5)),
             QStringLiteral(u"‹NUL›\n‹ESC›\nab\n‹81›"));
}

void TestReceiveRenderer::resetForgetsState() {
    ReceiveRenderer r(8);
    QCOMPARE(r.Render("abcdef\r"), QStringLiteral("abcdef\n"));
    // Reset drops the CR pending from the last call, so this LF is a break of its own instead of
    // being absorbed.
    r.Reset();
    QCOMPARE(r.Render("\n"), QStringLiteral("\n"));
    QCOMPARE(r.Render("abcdef"), QStringLiteral("abcdef"));
    // Reset also zeroes the line length. Without it, the 6 characters already on the line plus 8
    // more would pass the bound of 8 and force a break.
    r.Reset();
    QCOMPARE(r.Render("abcdefgh"), QStringLiteral("abcdefgh"));
}

// The text widget turns some characters into others when its text is taken out (a no-break
// space becomes a blank): nothing the renderer produces may be among them.
void TestReceiveRenderer::copiedAsShown() {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    ReceiveRenderer r;
    const QString shown = r.Render(all);
    QPlainTextEdit area;
    area.setPlainText(shown);
    // The widget's text and the clipboard copy must both match the renderer's output character for
    // character.
    QCOMPARE(area.toPlainText(), shown);
    area.selectAll();
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), shown);
}

// QTEST_MAIN creates the application object that QPlainTextEdit and the clipboard need.
QTEST_MAIN(TestReceiveRenderer)
#include "tst_receiverenderer.moc"
