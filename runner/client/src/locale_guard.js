// The browser's language as a locale that the Intl formatters accept. WebKitGTK started with
// LANG=C reports the language "C", which Intl refuses ("invalid language tag"); the chart library
// builds a number format from it when it loads. Such a language reads as American English.
if (typeof navigator !== 'undefined') {
  let ok = true;
  try {
    Intl.getCanonicalLocales(navigator.language);
  } catch {
    ok = false;
  }
  if (!ok || !navigator.language) Object.defineProperty(navigator, 'language', { get: () => 'en-US', configurable: true });
}
