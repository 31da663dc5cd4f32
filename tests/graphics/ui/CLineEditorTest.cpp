/*
 * Checks how CLineEditor handles UTF-8 text. Insert keeps only complete, well-formed characters
 * and drops control characters. Backspace, caret moves, selection and removeLastCharacter each
 * step over whole multi-byte sequences, with the caret counted in bytes.
 */
#include <gtest/gtest.h>

#include "graphics/ui/CLineEditor.h"

namespace velmora {
namespace {

TEST(CLineEditorTest, TypedTextKeepsOnlyWholeCharacters) {
    struct SCase {
        const char* typed;
        const char* kept;
    } cases[] = {
        {"hello", "hello"},
        {"\xE5\x90\x8D\xE5\x89\x8D", "\xE5\x90\x8D\xE5\x89\x8D"},  // two kanji
        {"a\xE5\x90", "a"},                                        // a kanji cut short
        {"\x80x", "x"},                                            // a stray continuation byte
        {"\xC0\xAF", ""},                                          // an overlong slash
        {"\xED\xA0\x80", ""},                                      // a surrogate
        {"line\r\nbreak\t", "linebreak"},                          // control characters
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // a four-byte character
    };
    for (const SCase& c : cases) {
        CLineEditor editor;
        editor.insert(c.typed);
        EXPECT_EQ(editor.getText(), c.kept) << c.typed;
        // Insert leaves the caret after what it kept, so the caret equals the byte length of the
        // text.
        EXPECT_EQ(editor.getCaret(), editor.getText().size());
    }
}

TEST(CLineEditorTest, BackspaceRemovesWholeCharactersAndNothingOnEmptyText) {
    CLineEditor editor;
    EXPECT_FALSE(editor.backspace());
    EXPECT_EQ(editor.getText(), "");
    editor.insert("a\xE3\x81\x82");  // a, then a three-byte kana
    // One backspace removes all three bytes of the kana.
    EXPECT_TRUE(editor.backspace());
    EXPECT_EQ(editor.getText(), "a");
    EXPECT_TRUE(editor.backspace());
    // Backspace reports false once nothing is left to remove.
    EXPECT_FALSE(editor.backspace());
    EXPECT_EQ(editor.getCaret(), 0u);
}

TEST(CLineEditorTest, SelectionIsReplacedByTypingAndMovesStepByCharacter) {
    CLineEditor editor;
    editor.setText(
        "ab\xE3\x81\x82"
        "cd");
    editor.moveHome(false);
    editor.moveRight(false);
    // After Home and one plain step the caret is at byte 1. The two shifted steps select "b" and
    // the three-byte character, bytes 1 to 5.
    editor.moveRight(true);
    editor.moveRight(true);
    EXPECT_EQ(editor.getSelectedText(), "b\xE3\x81\x82");
    editor.insert("X");
    EXPECT_EQ(editor.getText(), "aXcd");
    editor.selectAll();
    EXPECT_TRUE(editor.deleteForward());
    EXPECT_EQ(editor.getText(), "");
    editor.setText("\xE3\x81\x82\xE3\x81\x84");
    // The second character spans bytes 3 to 5, so offset 4 snaps back to its start, 3.
    editor.setCaret(4, false);  // inside the second character
    EXPECT_EQ(editor.getCaret(), 3u);
}

TEST(CLineEditorTest, RemovingTheLastCharacterOfABufferKeepsSequencesWhole) {
    struct SCase {
        std::string before;
        std::string after;
    } cases[] = {
        {"", ""},       {"ab", "a"}, {"a\xE3\x81\x82", "a"}, {"\xF0\x9F\x98\x80", ""},
        {"a\x82", "a"},  // a stray byte goes alone
    };
    for (SCase& c : cases) {
        std::string text = c.before;
        // removeLastCharacter is static and works on any string; an empty one stays empty.
        CLineEditor::removeLastCharacter(text);
        EXPECT_EQ(text, c.after);
    }
}

}  // namespace
}  // namespace velmora
