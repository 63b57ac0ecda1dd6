#ifndef SCREENREFERENCEWIDTH_H
#define SCREENREFERENCEWIDTH_H

// The width the address-history popup scales against, from the default screen. Above 1920
// the popup, its list and its rows grow by width / 1920.
int screenReferenceWidth();
// The same for a screen of this width and height (pixels).
int screenReferenceWidthFor(int screenWidth, int screenHeight);

#endif // SCREENREFERENCEWIDTH_H
