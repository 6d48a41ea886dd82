// The transcription languages, in picker order. The empty code means automatic detection.
export interface Language {
  code: string;
  native: string;
  english: string;
  /** Country whose flag stands for the language; null for none. */
  country: string | null;
}

export const LANGUAGES: readonly Language[] = [
  { code: "", native: "Auto-detect", english: "Auto-detect", country: null },
  { code: "en", native: "English", english: "English", country: "GB" },
  { code: "zh", native: "中文", english: "Chinese", country: "CN" },
  { code: "de", native: "Deutsch", english: "German", country: "DE" },
  { code: "es", native: "Español", english: "Spanish", country: "ES" },
  { code: "ru", native: "Русский", english: "Russian", country: "RU" },
  { code: "ko", native: "한국어", english: "Korean", country: "KR" },
  { code: "fr", native: "Français", english: "French", country: "FR" },
  { code: "ja", native: "日本語", english: "Japanese", country: "JP" },
  { code: "pt", native: "Português", english: "Portuguese", country: "PT" },
  { code: "tr", native: "Türkçe", english: "Turkish", country: "TR" },
  { code: "pl", native: "Polski", english: "Polish", country: "PL" },
  { code: "ca", native: "Català", english: "Catalan", country: "ES" },
  { code: "nl", native: "Nederlands", english: "Dutch", country: "NL" },
  { code: "ar", native: "العربية", english: "Arabic", country: "SA" },
  { code: "sv", native: "Svenska", english: "Swedish", country: "SE" },
  { code: "it", native: "Italiano", english: "Italian", country: "IT" },
  { code: "id", native: "Bahasa Indonesia", english: "Indonesian", country: "ID" },
  { code: "hi", native: "हिन्दी", english: "Hindi", country: "IN" },
  { code: "fi", native: "Suomi", english: "Finnish", country: "FI" },
  { code: "vi", native: "Tiếng Việt", english: "Vietnamese", country: "VN" },
  { code: "he", native: "עברית", english: "Hebrew", country: "IL" },
  { code: "uk", native: "Українська", english: "Ukrainian", country: "UA" },
  { code: "el", native: "Ελληνικά", english: "Greek", country: "GR" },
  { code: "ms", native: "Bahasa Melayu", english: "Malay", country: "MY" },
  { code: "cs", native: "Čeština", english: "Czech", country: "CZ" },
  { code: "ro", native: "Română", english: "Romanian", country: "RO" },
  { code: "da", native: "Dansk", english: "Danish", country: "DK" },
  { code: "hu", native: "Magyar", english: "Hungarian", country: "HU" },
  { code: "ta", native: "தமிழ்", english: "Tamil", country: "IN" },
  { code: "no", native: "Norsk", english: "Norwegian", country: "NO" },
  { code: "th", native: "ไทย", english: "Thai", country: "TH" },
  { code: "ur", native: "اردو", english: "Urdu", country: "PK" },
  { code: "hr", native: "Hrvatski", english: "Croatian", country: "HR" },
  { code: "bg", native: "Български", english: "Bulgarian", country: "BG" },
  { code: "lt", native: "Lietuvių", english: "Lithuanian", country: "LT" },
  { code: "la", native: "Latina", english: "Latin", country: null },
  { code: "mi", native: "Māori", english: "Maori", country: "NZ" },
  { code: "ml", native: "മലയാളം", english: "Malayalam", country: "IN" },
  { code: "cy", native: "Cymraeg", english: "Welsh", country: "GB" },
  { code: "sk", native: "Slovenčina", english: "Slovak", country: "SK" },
  { code: "te", native: "తెలుగు", english: "Telugu", country: "IN" },
  { code: "fa", native: "فارسی", english: "Persian", country: "IR" },
  { code: "lv", native: "Latviešu", english: "Latvian", country: "LV" },
  { code: "bn", native: "বাংলা", english: "Bengali", country: "BD" },
  { code: "sr", native: "Српски", english: "Serbian", country: "RS" },
  { code: "az", native: "Azərbaycan", english: "Azerbaijani", country: "AZ" },
  { code: "sl", native: "Slovenščina", english: "Slovenian", country: "SI" },
  { code: "kn", native: "ಕನ್ನಡ", english: "Kannada", country: "IN" },
  { code: "et", native: "Eesti", english: "Estonian", country: "EE" },
  { code: "mk", native: "Македонски", english: "Macedonian", country: "MK" },
  { code: "br", native: "Brezhoneg", english: "Breton", country: "FR" },
  { code: "eu", native: "Euskara", english: "Basque", country: "ES" },
  { code: "is", native: "Íslenska", english: "Icelandic", country: "IS" },
  { code: "hy", native: "Հայերեն", english: "Armenian", country: "AM" },
  { code: "ne", native: "नेपाली", english: "Nepali", country: "NP" },
  { code: "mn", native: "Монгол", english: "Mongolian", country: "MN" },
  { code: "bs", native: "Bosanski", english: "Bosnian", country: "BA" },
  { code: "kk", native: "Қазақ", english: "Kazakh", country: "KZ" },
  { code: "sq", native: "Shqip", english: "Albanian", country: "AL" },
  { code: "sw", native: "Kiswahili", english: "Swahili", country: "KE" },
  { code: "gl", native: "Galego", english: "Galician", country: "ES" },
  { code: "mr", native: "मराठी", english: "Marathi", country: "IN" },
  { code: "pa", native: "ਪੰਜਾਬੀ", english: "Punjabi", country: "IN" },
  { code: "si", native: "සිංහල", english: "Sinhala", country: "LK" },
  { code: "km", native: "ខ្មែរ", english: "Khmer", country: "KH" },
  { code: "sn", native: "ChiShona", english: "Shona", country: "ZW" },
  { code: "yo", native: "Yorùbá", english: "Yoruba", country: "NG" },
  { code: "so", native: "Soomaali", english: "Somali", country: "SO" },
  { code: "af", native: "Afrikaans", english: "Afrikaans", country: "ZA" },
  { code: "oc", native: "Occitan", english: "Occitan", country: "FR" },
  { code: "ka", native: "ქართული", english: "Georgian", country: "GE" },
  { code: "be", native: "Беларуская", english: "Belarusian", country: "BY" },
  { code: "tg", native: "Тоҷикӣ", english: "Tajik", country: "TJ" },
  { code: "sd", native: "سنڌي", english: "Sindhi", country: "PK" },
  { code: "gu", native: "ગુજરાતી", english: "Gujarati", country: "IN" },
  { code: "am", native: "አማርኛ", english: "Amharic", country: "ET" },
  { code: "yi", native: "ייִדיש", english: "Yiddish", country: "IL" },
  { code: "lo", native: "ລາວ", english: "Lao", country: "LA" },
  { code: "uz", native: "Oʻzbek", english: "Uzbek", country: "UZ" },
  { code: "fo", native: "Føroyskt", english: "Faroese", country: "FO" },
  { code: "ht", native: "Kreyòl Ayisyen", english: "Haitian Creole", country: "HT" },
  { code: "ps", native: "پښتو", english: "Pashto", country: "AF" },
  { code: "tk", native: "Türkmen", english: "Turkmen", country: "TM" },
  { code: "nn", native: "Nynorsk", english: "Nynorsk", country: "NO" },
  { code: "mt", native: "Malti", english: "Maltese", country: "MT" },
  { code: "sa", native: "संस्कृतम्", english: "Sanskrit", country: null },
  { code: "lb", native: "Lëtzebuergesch", english: "Luxembourgish", country: "LU" },
  { code: "my", native: "မြန်မာ", english: "Myanmar", country: "MM" },
  { code: "bo", native: "བོད་ཡིག", english: "Tibetan", country: "CN" },
  { code: "tl", native: "Tagalog", english: "Tagalog", country: "PH" },
  { code: "mg", native: "Malagasy", english: "Malagasy", country: "MG" },
  { code: "as", native: "অসমীয়া", english: "Assamese", country: "IN" },
  { code: "tt", native: "Татар", english: "Tatar", country: "RU" },
  { code: "haw", native: "ʻŌlelo Hawaiʻi", english: "Hawaiian", country: "US" },
  { code: "ln", native: "Lingála", english: "Lingala", country: "CD" },
  { code: "ha", native: "Hausa", english: "Hausa", country: "NG" },
  { code: "ba", native: "Башҡорт", english: "Bashkir", country: "RU" },
  { code: "jw", native: "Jawa", english: "Javanese", country: "ID" },
  { code: "su", native: "Sunda", english: "Sundanese", country: "ID" },
  { code: "yue", native: "粵語", english: "Cantonese", country: "HK" },
];

export const MIXED_LANGUAGE_CODE = "__mixed__";
export const MIXED_LANGUAGE_LABEL = "Mixed / multilingual";

export function findLanguage(code: string): Language | undefined {
  return LANGUAGES.find((language) => language.code === code);
}

/** "Deutsch (German)", or the one name when both are the same. */
export function languageLabel(language: Language): string {
  return language.native === language.english
    ? language.native
    : `${language.native} (${language.english})`;
}

/** Matches the code, the native name or the English name, ignoring case. */
export function matchesLanguage(language: Language, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  return [language.code, language.native, language.english].some((text) =>
    text.toLowerCase().includes(q),
  );
}

/** A job's language code when it names a language: not "auto", nor the "na" of a document. */
export function spokenLanguage(code: string | null | undefined): string | null {
  return code && code !== "auto" && code !== "na" && code !== "n/a" ? code : null;
}
