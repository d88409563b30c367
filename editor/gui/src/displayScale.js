/** The display scales offered in the About panel. */
export const scaleChoices = [
    { text: "100%", value: 1 },
    { text: "150%", value: 1.5 },
    { text: "200%", value: 2 },
];

// ASCII white space, then a decimal number: optional sign, digits with an optional fraction
// (or a fraction alone), optional exponent with at least one digit. parseFloat would also take
// "Infinity" and any Unicode space, which the window does not.
const leadingNumber = /^[ \t\n\v\f\r]*([+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)/;

/**
 * The page scale for a stored "uiScale" text, by the same rule as the editor's window
 * (editor/EditorViewSize.h): the decimal number the text starts with, when it lies from 1 to 3;
 * anything else (no number, zero, negative, too large) gives 1. Both sides are tested on
 * tests/editor/display-scale-cases.json.
 */
export function parseDisplayScale (text)
{
    const match = leadingNumber.exec (String (text));
    const scale = match !== null ? Number (match[1]) : NaN;
    return scale >= 1 && scale <= 3 ? scale : 1;
}
