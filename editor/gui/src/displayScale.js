/** The display scales offered in the About panel. */
export const scaleChoices = [
    { text: "100%", value: 1 },
    { text: "150%", value: 1.5 },
    { text: "200%", value: 2 },
];

/**
 * The page scale for a stored "uiScale" text: the number its leading characters give.
 * The editor's window only follows scales from 1 to 3 and stays at 956 x 161 otherwise, so the
 * page does the same; anything else (no number, zero, negative, too large) gives 1.
 */
export function parseDisplayScale (text)
{
    const scale = Number.parseFloat (String (text));
    return Number.isFinite (scale) && scale >= 1 && scale <= 3 ? scale : 1;
}
