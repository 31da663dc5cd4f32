#pragma once

namespace velmora {

// The parser's built-in messages. They are held in Shift_JIS and in UTF-8: Shift_JIS games log them as
// they are, all other games get the UTF-8 form.
enum class EParserMessage {
    LineTagWithoutSettings,
    LineTagNotConfigured,
    ElseifWithoutIf,
    ElseifAfterElse,
    ElseWithoutIf,
    ElseAfterElse,
    EndIfWithoutIf,
    EndLoopWithoutLoop,
    ScpSupportBadMode,
    UnknownDirectiveBefore,  // followed by the directive's name
    UnknownDirectiveAfter,
    IfNotClosed,
    LoopNotClosed,
    TagNotClosed,
    QuoteNotClosed,
    LuaNotClosed,
    CommentNotClosed,
    InvalidBytes,
    InternalName,
    LuaStringEscapeByte,
};

const char* getParserMessage(EParserMessage message, int encoding);

}  // namespace velmora
