#pragma once
// The product's fonts: registers the font resources of the product
// description, then maps the family names the style sheets use ("Tarnwick
// Vestrane OT Medium", "Tarnwick Vestrane OT", "Sylfaen", and "gulim" for
// Korean) onto the fonts that stand for them. The controller calls it once
// while it sets up; the one way the program registers its fonts. Needs a
// QGuiApplication; GUI thread.

namespace Corvana {

class BaseProductSpecific;

// False when a font resource is refused (nothing is mapped then).
bool registerProductFonts(BaseProductSpecific* product);

} // namespace Corvana
