/*
 * Holds the German texts of the template editor as inline constexpr UTF-8 C strings, grouped by
 * the view model, the editor pane, the placeholder and the templates screen; callers turn them
 * into QString with QString::fromUtf8, as the placeholder does.
 */
#pragma once

// Every German text of the template editor, in one place.

namespace ledra::app::templateeditortexts {

// View model
inline constexpr const char* copySuffix = " (Kopie)";
inline constexpr const char* fallbackManifestName = "Vorschau";
// The reason of a failed load when the library gives none (no templates folder).
inline constexpr const char* templateUnavailable = "Die Vorlagen können nicht gelesen werden.";

// Editor pane
inline constexpr const char* htmlFileName = "template.html";
inline constexpr const char* cssFileName = "styles.css";
inline constexpr const char* readOnlyBanner = "Schreibgeschützt — duplizieren zum Bearbeiten";
inline constexpr const char* duplicate = "Duplizieren";
inline constexpr const char* nameTitle = "Name";
inline constexpr const char* namePlaceholder = "Vorlagenname";
inline constexpr const char* nameHintReadOnly = "Schreibgeschützt — duplizieren zum Umbenennen";
inline constexpr const char* nameHintEditable = "↩ zum Übernehmen";
inline constexpr const char* propertiesTitle = "Eigenschaften";
inline constexpr const char* refusedTitle = "Diese Vorlage lässt sich nicht öffnen.";
inline constexpr const char* chooseImage = "Bild auswählen…";
// A Qt file dialog filter: the label, then the accepted patterns inside the parentheses, separated
// by spaces.
inline constexpr const char* imageFilter =
    "Bilder (*.png *.jpg *.jpeg *.svg *.pdf *.gif *.webp *.tif *.tiff *.bmp *.heic)";

// Placeholder
inline constexpr const char* placeholderTitle = "Vorlage auswählen";
// The placeholder's hint under placeholderTitle; it sends the user to the picker in the toolbar.
inline constexpr const char* placeholderText = "Wähle eine Vorlage aus dem Picker in der Werkzeugleiste.";

// Templates screen
inline constexpr const char* pickerLabel = "Vorlage";
// Begins with two spaces, so the dot stands apart from whatever text it is appended to.
inline constexpr const char* defaultMark = "  ●";
inline constexpr const char* duplicateTooltip = "Vorlage duplizieren zum Bearbeiten";
inline constexpr const char* isDefault = "Standard";
inline constexpr const char* isDefaultTooltip = "Diese Vorlage ist der globale Standard für neue Rechnungen.";
inline constexpr const char* makeDefault = "Als Standard";
inline constexpr const char* makeDefaultTooltip = "Diese Vorlage als globalen Standard für neue Rechnungen festlegen.";
inline constexpr const char* deleteTemplate = "Löschen";
inline constexpr const char* deleteTooltip = "Vorlage löschen";
inline constexpr const char* printPreview = "Druckvorschau";
inline constexpr const char* printPreviewTooltip = "Echtseiten-Vorschau über PDFRenderer";
inline constexpr const char* deleteConfirmTitle = "Vorlage löschen?";
// The opening German quotation mark; the template's name goes between this text and
// deleteConfirmAfter.
inline constexpr const char* deleteConfirmBefore = "„";
// Starts with the closing German quotation mark that matches deleteConfirmBefore.
inline constexpr const char* deleteConfirmAfter = "“ wird dauerhaft entfernt.";
inline constexpr const char* cancel = "Abbrechen";
// Has a space before the ellipsis, unlike chooseImage.
inline constexpr const char* saving = "Speichert …";
inline constexpr const char* saved = "Gespeichert";

} // namespace ledra::app::templateeditortexts
