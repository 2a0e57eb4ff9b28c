#pragma once

#include <QPalette>
#include <QString>
#include <vector>

namespace qb {

// The application's two looks. Each is one application-wide stylesheet keyed on widget kinds and on the
// shared object names (card, muted, secondary, stateGood, ...): pages never colour widgets one by one,
// they name them and the active sheet does the rest, so pages added later are themed too.

// One rule of both sheets: its selector, the declarations of each look, and those both share.
struct ThemeRule {
    const char* selector;
    const char* light;
    const char* dark;
    const char* both;
};

// Every rule, in the order the sheets list them.
const std::vector<ThemeRule>& theme_rules();

// The whole stylesheet of the Light or the Dark look.
QString light_stylesheet();
QString dark_stylesheet();

// The palette that goes with a look: what the sheets leave to the platform style (check-box and radio
// indicators, frames, pop-ups) is drawn from it, so no light control shows inside a dark page. The Light
// palette is the style's own.
QPalette theme_palette(bool dark);

// "Dark" when the name is exactly "Dark" (case counts), otherwise "Light".
QString normalised_theme(const QString& name);

} // namespace qb
