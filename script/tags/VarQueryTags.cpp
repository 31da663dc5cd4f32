// The var functions that read the state of the engine: screen and window, message layers and the backlog,
// the layer tree, sounds, files, the command line and installed fonts.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/CGameWindow.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/FileSystem.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "media/CSoundManager.h"
#include "save/CSaveData.h"
#include "script/CVariables.h"
#include "script/CVelmora.h"
#include "script/tags/GameFolders.h"
#include "script/tags/ValueCoding.h"
#include "script/tags/VarFunctions.h"
#include "text/CBackLog.h"
#include "text/CFontProperty.h"
#include "text/CTextLayer.h"

namespace velmora {

namespace {

// Files are read for checksums in pieces of this size.
constexpr unsigned kReadBlock = 1024 * 1024;

void queryScreenWidth(SVarCall& c) {
    c.target.setInt(c.name, c.engine.stage->getWidth());
}

void queryScreenHeight(SVarCall& c) {
    c.target.setInt(c.name, c.engine.stage->getHeight());
}

void queryFullscreen(SVarCall& c) {
    CGameWindow* window = c.engine.getWindow();
    c.target.setInt(c.name, window != nullptr && window->isFullscreen() ? 1 : 0);
}

void queryMinimize(SVarCall& c) {
    CGameWindow* window = c.engine.getWindow();
    bool minimized =
        window != nullptr && window->getHandle() != nullptr && window->getHandle()->isMinimized();
    c.target.setInt(c.name, minimized ? 1 : 0);
}

// A measure of the current message layer truncated toward zero; without a message layer nothing is
// written.
template <float (CTextLayer::*measure)() const>
void queryMessageLayerMeasure(SVarCall& c) {
    const auto* text = dynamic_cast<const CTextLayer*>(c.engine.getStage().getCurrentMessageLayer().get());
    if (text == nullptr) {
        return;
    }
    const float value = (text->*measure)();
    // A line that hangs past the area or a huge size stays a number rather than undefined behaviour.
    const float limit = 2147483520.0f;  // the largest float below 2^31
    c.target.setInt(c.name,
                    static_cast<int32_t>(std::isnan(value) ? 0.0f : std::clamp(value, -limit, limit)));
}

void queryMessageLayerIndent(SVarCall& c) {
    if (const auto* text =
            dynamic_cast<const CTextLayer*>(c.engine.getStage().getCurrentMessageLayer().get())) {
        c.target.setInt(c.name, text->getIndentDepth());
    }
}

// The tags recorded for a message layer's page, its font stack first with "allfont"; a layer that never
// printed writes nothing, not even a count.
void queryMessageTags(SVarCall& c) {
    const CSaveData& saveData = c.engine.getSaveData();
    const std::string& id = c.text("id");
    auto history = saveData.textHistory.find(id);
    if (history == saveData.textHistory.end()) {
        return;
    }
    int32_t count = 0;
    if (c.flag("allfont")) {
        auto stack = saveData.pageFontStacks.find(id);
        if (stack != saveData.pageFontStacks.end()) {
            for (const CFontProperty& font : stack->second) {
                c.target.setString(c.name + "." + std::to_string(count++), font.toText());
            }
        }
    }
    for (const CScriptBlock& block : history->second) {
        c.target.setString(c.name + "." + std::to_string(count++), block.toCommaList(c.engine.textEncoding));
    }
    c.target.setInt(c.name + ".size", count);
}

// One stored page of the backlog: with "allfont" its font stack first, then its blocks, then the count.
void queryBacklogTags(SVarCall& c) {
    const CBackLog& backLog = *c.engine.backLog;
    const uint32_t page = static_cast<uint32_t>(c.number("page"));
    if (page >= backLog.getPageCount()) {
        return;
    }
    int32_t count = 0;
    if (c.flag("allfont")) {
        for (const CFontProperty& font : backLog.getPageFonts(page)) {
            c.target.setString(c.name + "." + std::to_string(count++), font.toText());
        }
    }
    for (const CScriptBlock& block : backLog.getPageBlocks(page)) {
        c.target.setString(c.name + "." + std::to_string(count++), block.toCommaList(c.engine.textEncoding));
    }
    c.target.setInt(c.name + ".size", count);
}

void queryBacklogSize(SVarCall& c) {
    c.target.setInt(c.name, static_cast<int32_t>(c.engine.backLog->getPageCount()));
}

// One layer's back page (what scripts edit) under a name, or every layer of the tree.
void queryLayerInfo(SVarCall& c) {
    CVelmoraLayer& root = *c.engine.getStage().getRoot();
    if (c.has("id")) {
        if (const std::shared_ptr<CLayerSet> layer = root.findChild(c.text("id"))) {
            CVelmoraLayer::writePropertiesToVariables(*layer->getBackProperties(), c.target, c.name + ".");
        }
        return;
    }
    CVelmoraLayer::NodeMap layers;
    root.collectChildren(layers);
    c.target.setInt(c.name + ".size", static_cast<int32_t>(layers.size()));
    const bool byPath = c.text("style") == "map";
    int index = 0;
    for (const auto& [path, layer] : layers) {
        const std::string prefix = c.name + "." + (byPath ? path : std::to_string(index++)) + ".";
        c.target.setString(prefix + "id", path);
        CVelmoraLayer::writePropertiesToVariables(*layer->getBackProperties(), c.target, prefix);
    }
}

void writeSoundState(SVarCall& c, const std::string& prefix, const CSoundManager& manager, int soundId) {
    c.target.setInt(prefix + ".playing", static_cast<int>(manager.getState(soundId)));
    c.target.setInt(prefix + ".gain", manager.getGain(soundId));
    c.target.setInt(prefix + ".pan", manager.getPan(soundId));
}

void querySoundInfo(SVarCall& c) {
    CVelmora& engine = c.engine;
    if (c.has("id")) {
        auto channel = engine.seChannels.find(c.text("id"));
        if (channel == engine.seChannels.end()) {
            c.target.setInt(c.name + ".playing", 0);
        } else {
            writeSoundState(c, c.name, *engine.seManager, channel->second);
        }
        return;
    }
    writeSoundState(c, c.name, *engine.bgmManager, engine.bgmSoundId);
    // A copy: the channel map is the sound tags' to change.
    const std::map<std::string, int> channels = engine.seChannels;
    c.target.setInt(c.name + ".size", static_cast<int32_t>(channels.size()));
    int index = 0;
    for (const auto& [key, soundId] : channels) {
        std::string prefix = c.name + "." + std::to_string(index++);
        c.target.setString(prefix + ".id", key);
        writeSoundState(c, prefix, *engine.seManager, soundId);
    }
}

// Opens a game file (loose or packed) inside the game or save folder.
bool openGameFile(CVelmoraPackFile& file, const std::string& path, int encoding, EFileBase base) {
    file.setBase(base);
    return !isInGameOrSaveFolder(path, encoding, base) || file.open(path.c_str());
}

void queryFileExists(SVarCall& c) {
    CVelmoraPackFile file;
    EFileBase base = c.flag("save") ? EFileBase::Save : EFileBase::Game;
    // A file that a save server may still replace is looked at once its exchange has ended.
    if (c.engine.waitsForServerExchange(c.block, {c.text("file")}, base)) {
        return;
    }
    // A save made just before may still be on its way to the disk (named from the save folder, or by its
    // full path).
    c.engine.getSaveData().flushWrites();
    c.target.setInt(c.name, openGameFile(file, c.text("file"), c.engine.textEncoding, base) ? 0 : 1);
}

void queryFileUpdateTime(SVarCall& c) {
    const std::string& path = c.text("file");
    int encoding = c.engine.textEncoding;
    if (c.engine.waitsForServerExchange(c.block, {path}, EFileBase::Save)) {
        return;
    }
    c.engine.getSaveData().flushWrites();
    std::tm time{};
    if (!isInGameOrSaveFolder(path, encoding, EFileBase::Save) ||
        getFileModifiedTime(path, &time, encoding, EFileBase::Save) == 0) {
        c.target.setString(c.name, c.text("noexist"));
        return;
    }
    c.target.setString(c.name, formatFileTime(time, c.text("format"), encoding));
}

void queryFileCrc(SVarCall& c) {
    CVelmoraPackFile file;
    if (c.engine.waitsForServerExchange(c.block, {c.text("file")}, EFileBase::Game)) {
        return;
    }
    c.engine.getSaveData().flushWrites();
    if (openGameFile(file, c.text("file"), c.engine.textEncoding, EFileBase::Game)) {
        c.target.setString(c.name, std::string());
        return;
    }
    long size = file.getSize();
    std::vector<char> buffer(static_cast<size_t>(std::min<long>(std::max<long>(size, 0), kReadBlock)));
    uint32_t crc = 0;
    for (long remaining = size; remaining > 0;) {
        auto piece = static_cast<unsigned>(std::min<long>(remaining, kReadBlock));
        if (file.read(buffer.data(), piece) != piece) {
            // A file that cannot be read to its end has no checksum.
            c.target.setString(c.name, std::string());
            return;
        }
        crc = updateCrc32(crc, buffer.data(), piece);
        remaining -= piece;
    }
    c.target.setString(c.name, toHexText(static_cast<int>(crc), c.flag("zerox"), c.flag("caps")));
}

void queryExeParameter(SVarCall& c) {
    std::map<std::string, std::string> arguments;
    if (CDynamicVariables::getInstance()->lookupStringMap("ApplicationArguments", arguments)) {
        return;
    }
    for (const auto& [key, value] : arguments) {
        c.target.setString(c.name + "." + key, value);
    }
}

void queryFont(SVarCall& c) {
    std::set<std::string> families;
    enumerateFontFamilies(families, true, c.flag("monospace"), true);
    bool vertical = c.flag("vertical");
    int32_t count = 0;
    for (const std::string& family : families) {
        // "@" names the vertical face of a family.
        if ((!family.empty() && family[0] == '@') != vertical) {
            continue;
        }
        c.target.setString(c.name + "." + std::to_string(count++),
                           utf8ToEncoding(family, c.engine.textEncoding));
    }
    c.target.setInt(c.name + ".size", count);
}

}  // namespace

void addVarQueryFunctions(VarFunctionTable& table) {
    table.insert({
        {"screen_width", queryScreenWidth},
        {"screen_height", queryScreenHeight},
        {"fullscreen", queryFullscreen},
        {"minimize", queryMinimize},
        {"get_message_layer_width", queryMessageLayerMeasure<&CTextLayer::getMaxLineWidth>},
        {"get_message_layer_height", queryMessageLayerMeasure<&CTextLayer::getTextHeight>},
        {"get_message_layer_line_width", queryMessageLayerMeasure<&CTextLayer::getLastLineWidth>},
        {"get_message_layer_indent_nest", queryMessageLayerIndent},
        {"get_message_tags", queryMessageTags},
        {"get_backlog_size", queryBacklogSize},
        {"get_backlog_tags", queryBacklogTags},
        {"get_layer_info", queryLayerInfo},
        {"get_sound_info", querySoundInfo},
        {"file_exists", queryFileExists},
        {"file_exist", queryFileExists},
        {"file_update_time", queryFileUpdateTime},
        {"file_crc", queryFileCrc},
        {"get_exe_parameter", queryExeParameter},
        {"get_font", queryFont},
    });
}

}  // namespace velmora
