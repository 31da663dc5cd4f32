// The text dialog ("dialog"), text input ("ime") and the slider control ("slider", "uidel").
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/CGameWindow.h"
#include "app/CVelmoraInput.h"
#include "app/CVelmoraTouch.h"
#include "foundation/StringUtils.h"
#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "graphics/layer/ILayer.h"
#include "graphics/ui/CDialog.h"
#include "graphics/ui/CIme.h"
#include "graphics/ui/CTextField.h"
#include "graphics/ui/CUISlider.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "text/CTextLayer.h"
#include "text/CTextLayerInputTarget.h"

namespace velmora {

namespace {

const char kBadParameters[] = "パラメータが不足しているか、間違っています。";
const char kDialogNotOpened[] = "ダイアログを開けませんでした。";
const char kFieldNotCreated[] = "テキストフィールドを作れませんでした。";
const char kOutOfRange[] = "%sパラメータが範囲外です。";
const char kInputOnBackPage[] =
    "メッセージレイヤーが裏ページにしかないため、入力が表示されません。flipで表ページに出してください。(%s)";
constexpr int kMaxFontSize = 256;
constexpr int kMaxMinWidth = 8192;

// The leading decimal number of a text, 0 without one.
float leadingFloat(const std::string& text) {
    const float value = std::strtof(text.c_str(), nullptr);
    return std::isfinite(value) ? value : 0.0f;
}

// Whether a message layer placed in the layer tree is not on the shown page yet: placed and not flipped, or
// placed anew, so that the shown page holds the copy it had before. A layer drawn apart always shows.
bool isOnBackPageOnly(CStage& stage, const std::string& id) {
    auto entry = stage.messageLayers.find(id);
    if (entry == stage.messageLayers.end() || !entry->second.second) {
        return false;
    }
    const std::shared_ptr<CLayerSet> shown = stage.getRoot()->findChild(id, false);
    return shown == nullptr || shown->getForeProperties() != entry->second.first;
}

// A logical coordinate in window pixels, cut to what an int holds.
int toWindowPixels(int value, float scale, float offset) {
    const double pixels = static_cast<double>(value) * scale + offset;
    return static_cast<int>(std::clamp(pixels, -1.0e9, 1.0e9));
}

}  // namespace

void CVelmora::registerControlTags() {
    addTag("dialog", &CVelmora::tagDialog);
    addTag("ime", &CVelmora::tagIme);
    addTag("slider", &CVelmora::tagSlider);
    addTag("uidel", &CVelmora::tagUidel);
}

void CVelmora::tagDialog(CScriptBlock& block, bool) {
    if (debugSkipTarget != 0) {
        return;
    }
    dialogResultVariable = block.hasParam("varname") ? block.getParam("varname") : std::string();
    dialogTextVariable = block.hasParam("textfield") ? block.getParam("textfield") : std::string();
    dialogTextLimit = block.hasParam("textfield") && block.hasParam("textfieldsize")
                          ? block.getIntParam("textfieldsize")
                          : 0;

    int fontSize = block.hasParam("fontsize") ? block.getIntParam("fontsize") : 20;
    int minWidth = block.hasParam("minwidth") ? block.getIntParam("minwidth") : 240;
    const bool desktopScale =
        block.hasParam("applydesktopscale") && block.getParam("applydesktopscale") != "0";
    if (fontSize < 1 || fontSize > kMaxFontSize) {
        logBlock(LogWarning, &block, kOutOfRange, "fontsize");
        fontSize = std::clamp(fontSize, 1, kMaxFontSize);
    }
    if (minWidth < 0 || minWidth > kMaxMinWidth) {
        logBlock(LogWarning, &block, kOutOfRange, "minwidth");
        minWidth = std::clamp(minWidth, 0, kMaxMinWidth);
    }
    if (dialog == nullptr) {
        dialog = std::make_shared<CDialog>(window, *stage);
    }
    if (dialog->isOpen()) {
        // One dialog at a time: the open one keeps its callback, and the script does not wait for a
        // second that never shows.
        logBlock(LogError, &block, kDialogNotOpened);
        return;
    }

    input->reset();
    touch->setGesturesDisabled(true);
    // While a slot restore replays (Dead) the script does not wait.
    dialogWaitToken = beginWait(DialogWait);
    const bool failed = dialog->open(
        toUtf8(block.getParam("title")), toUtf8(block.getParam("message")), block.hasParam("varname"),
        block.hasParam("textfield"), [this](bool ok, std::string text) { onDialogClosed(ok ? 1 : 0, text); },
        fontSize, minWidth, desktopScale);
    if (failed) {
        logBlock(LogError, &block, kDialogNotOpened);
        touch->setGesturesDisabled(false);
        endWait(dialogWaitToken);
        dialogWaitToken = 0;
    }
}

void CVelmora::onDialogClosed(int result, const std::string& text) {
    if (!dialogResultVariable.empty()) {
        variables->setInt(dialogResultVariable, result);
    }
    if (!dialogTextVariable.empty()) {
        std::string value = fromUtf8(text);
        if (dialogTextLimit != 0) {
            value = substringByCharacters(value, 0, dialogTextLimit, textEncoding);
        }
        variables->setString(dialogTextVariable, value);
    }
    input->reset();
    touch->setGesturesDisabled(false);
    // The dialog's own wait ends, whatever began after it.
    endWait(dialogWaitToken);
    dialogWaitToken = 0;
}

void CVelmora::tagIme(CScriptBlock& block, bool) {
    const std::string variable = block.getParam("varname");
    if (block.hasParam("type") && block.getParam("type") == "field") {
        textFieldRect = TRect<int>(block.getIntParam("left"), block.getIntParam("top"),
                                   block.getIntParam("width"), block.getIntParam("height"));
        textField.reset();
        textField = std::make_shared<CTextField>(window, *stage);
        if (placeTextField(toUtf8(block.getParam("default")))) {
            // A field that cannot be made would leave the script waiting for an Enter that never comes.
            logBlock(LogError, &block, kFieldNotCreated);
            textField.reset();
            return;
        }
        const std::shared_ptr<CTextField>& field = textField;
        field->setOnChange([this, variable](const std::string& text) { onTextInput(variable, text); });
        field->setOnEnter([this] { onTextInputEnd(); });
    } else {
        ime.reset();
        // The text goes into the current message layer, in its style and place; without one the IME has
        // nowhere to print and only the variable follows the input.
        std::shared_ptr<ITextInputTarget> target;
        if (auto layer = std::dynamic_pointer_cast<CTextLayer>(stage->getCurrentMessageLayer())) {
            auto printed = std::make_shared<CTextLayerInputTarget>(layer);
            printed->setViewTransform(stage->getViewScale(), stage->getViewOffsetX(), stage->getViewOffsetY());
            target = printed;
            // Told, not refused: the variable follows the input all the same.
            if (isOnBackPageOnly(*stage, currentMessageLayer)) {
                logBlock(LogError, &block, kInputOnBackPage, currentMessageLayer.c_str());
            }
        }
        auto input = std::make_shared<CIme>(window);
        input->setOnTextChanged([this, variable](const std::string& text) { onTextInput(variable, text); });
        input->setOnEnter([this] { onTextInputEnd(); });
        ime = input;
        input->begin(target, toUtf8(block.getParam("default")));
    }
    // A wait that only the input's end releases.
    textInputWaitToken = beginWait(TimedWait);
}

bool CVelmora::placeTextField(const std::string& text) {
    const float scale = stage->getViewScale();
    const int x = toWindowPixels(textFieldRect.getLeft(), scale, stage->getViewOffsetX());
    const int y = toWindowPixels(textFieldRect.getTop(), scale, stage->getViewOffsetY());
    const int width = toWindowPixels(textFieldRect.getWidth(), scale, 0.0f);
    const int height = toWindowPixels(textFieldRect.getHeight(), scale, 0.0f);
    return textField->create(x, y, width, height, text);
}

void CVelmora::onTextInput(const std::string& variable, const std::string& text) {
    variables->setString(variable, fromUtf8(text));
}

void CVelmora::onTextInputEnd() {
    // Not destroyed inside their own handlers: the release runs with the next frame's deferred calls.
    deferredCalls.push_back([this] {
        ime.reset();
        textField.reset();
    });
    endWait(textInputWaitToken);
    textInputWaitToken = 0;
}

void CVelmora::closeTextInput() {
    // What the player types into them would land in the next game's variables, and that game's own
    // dialog could not open beside the old one.
    if (dialog != nullptr && dialog->isOpen()) {
        dialog->close();
        input->reset();
        touch->setGesturesDisabled(false);
    }
    ime.reset();
    textField.reset();
}

void CVelmora::tagSlider(CScriptBlock& block, bool replaying) {
    const std::string& id = block.getParam("id");
    if (stage->uiObjects.size() >= CStage::kMaxControls && stage->uiObjects.count(id) == 0) {
        logBlock(LogError, &block, CStage::kTooManyControls, CStage::kMaxControls);
        return;
    }
    auto slider = std::make_shared<CUISlider>(stage->getRenderer(), stage->getImageLoaders());
    const std::string variable = block.getParam("var_name");
    CUISlider::ParameterMap map;
    map["x"] = leadingFloat(block.getParam("x"));
    map["y"] = leadingFloat(block.getParam("y"));
    if (block.hasParam("width")) {
        map["width"] = block.getIntParam("width");
    }
    if (block.hasParam("height")) {
        map["height"] = block.getIntParam("height");
    }
    map["background_path"] = block.getParam("background_path");
    map["controller_path"] = block.getParam("controller_path");
    map["var_min"] = block.getIntParam("var_min");
    map["var_max"] = block.getIntParam("var_max");
    map["var_now"] = static_cast<int>(variables->getInt(variable));
    map["onslide"] =
        CUISlider::SlideHandler([this, variable](int value) { variables->setInt(variable, value); });
    if (slider->configure(map)) {
        logFailure(block, kBadParameters);
        return;
    }
    tellGreyPicture(block, slider->getBackground()->getSurface().get(), block.getParam("background_path"));
    tellGreyPicture(block, slider->getKnob()->getSurface().get(), block.getParam("controller_path"));
    stage->uiObjects[id] = slider;
    // A slot brings the slider back as it was made; its knob then stands at the variable's saved value.
    if (!replaying) {
        saveData->controlBlocks.insert_or_assign(id, block);
    }
}

void CVelmora::tagUidel(CScriptBlock& block, bool) {
    // No change of a layer tells the next frame that the slider has gone: it is drawn without it all the
    // same.
    if (stage->uiObjects.erase(block.getParam("id")) != 0) {
        stage->requestRedraw();
    }
    saveData->controlBlocks.erase(block.getParam("id"));
}

}  // namespace velmora
