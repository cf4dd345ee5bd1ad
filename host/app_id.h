#pragma once

// The reverse-DNS application id: the desktop file's name, the AppStream id,
// the icon name and the name notifications point back to.
#define TESMO_APP_ID "org.tesmo.Desktop"
