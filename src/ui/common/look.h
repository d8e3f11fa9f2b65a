#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>

class QAbstractButton;
class QPainter;
class QRectF;
class QWidget;

// Fonts and colours shared by the windows.
namespace orvel::ui {

// The proportional Gothic face of the Japanese character set; fontconfig
// substitutes the nearest face where it is missing.
inline constexpr auto kGothicFace = "IPAPGothic";

enum class FontSize
{
    Pt7_5,
    Pt9,
    Pt9_75,
    Pt10_5,
    Pt12,
};

QFont gothic(FontSize size, bool bold);

// Colours as the window definitions write them: &H00BBGGRR&, or &H800000nn& for system colour nn.
inline constexpr unsigned int kSilver = 0x00C0C0C0;
inline constexpr unsigned int kLightGreen = 0x0080FF80;
inline constexpr unsigned int kLightRed = 0x008080FF;
inline constexpr unsigned int kTeal = 0x00C0C000;
inline constexpr unsigned int kLightCyan = 0x00FFFFC0;
inline constexpr unsigned int kLightYellow = 0x0080FFFF;
inline constexpr unsigned int kWhite = 0x00FFFFFF;
inline constexpr unsigned int kRed = 0x000000FF;
inline constexpr unsigned int kDarkRed = 0x000000C0;
inline constexpr unsigned int kGrey = 0x00808080;
inline constexpr unsigned int kLightOrange = 0x0080C0FF;
inline constexpr unsigned int kBlack = 0x00000000;
inline constexpr unsigned int kButtonFace = 0x8000000F;        // system colour 15
inline constexpr unsigned int kInactiveTitleText = 0x80000013; // system colour 19

QColor fromBgr(unsigned int bgr);

// The panel's own icon, drawn at any size asked for on a transparent ground.
QIcon panelIcon();
void drawPanelIcon(QPainter *painter, const QRectF &rect);

void setBackground(QWidget *widget, const QColor &colour);
void setForeground(QWidget *widget, const QColor &colour);

// The desktop's own colours for a frame or a plain button, face and text from the same
// source, whatever the window around it has: under a dark theme, light text on a dark face.
// A frame's face is the system button face, and its texts the button text.
void useSystemFrameColours(QWidget *frame);
void useSystemButtonColours(QWidget *button);

// The text colour itself where it is readable on the background (a contrast of 4.5:1 or
// more), else the same hue made darker or lighter until it is.
QColor readableOn(const QColor &text, const QColor &background);

// A button drawn in a colour of its own, raised and pressed like a graphical
// button, the same under every widget style.
void setButtonColour(QAbstractButton *button, const QColor &colour);

// The contrast of two colours as screen guidelines measure it, from 1 (the same) to 21 (black and white).
double contrastRatio(const QColor &a, const QColor &b);

// A ring round whichever control of the window has the keyboard focus, 2 pixels
// wide, 1 pixel clear of the control, in black or white, whichever stands out
// more from what the control lies on (never below 3:1).
void showFocusRing(QWidget *window);

} // namespace orvel::ui
