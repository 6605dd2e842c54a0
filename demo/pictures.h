// The window's pictures, drawn by the program itself: the fingerprint logo of the branding column
// and the outlines of the two hands on the Enroll page.
#pragma once

#include <QPixmap>

namespace wyn::demo {

// A stylised fingerprint in a rounded frame, aSize pixels.
QPixmap DrawLogo(const QSize& aSize);

// The outline of an open hand, palm towards the viewer, in a square of aSide pixels. The left
// hand has its thumb on the right; the right hand is its mirror image. Fingertips lie under the
// finger buttons of the Enroll page when the picture is 233 pixels wide.
QPixmap DrawHand(bool aRightHand, int aSide);

}  // namespace wyn::demo
