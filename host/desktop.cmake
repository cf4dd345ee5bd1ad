# window, tray, notifier, links, opener, clipboard adapters; program tesmo
