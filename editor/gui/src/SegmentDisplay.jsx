// Segment bits: 0 top, 1 upper right, 2 lower right, 3 bottom, 4 lower left, 5 upper left, 6 middle.
const digitPatterns = [63, 6, 91, 79, 102, 109, 125, 7, 127, 111];

// (x, y, width, height) of each segment in an 18 x 30 cell, in bit order.
const segmentRects = [
    [4.05, 0, 9.9, 2.5],
    [14.5, 2, 2.5, 10.5],
    [14.5, 16, 2.5, 10.5],
    [4.05, 27.5, 9.9, 2.5],
    [1, 16, 2.5, 10.5],
    [1, 2, 2.5, 10.5],
    [4.05, 13.75, 9.9, 2.5],
];

/** The lit segments of a digit as bits; anything but the integers 0 to 9 lights none. */
export function segmentPattern (value)
{
    return Number.isInteger (value) && value >= 0 && value <= 9 ? digitPatterns[value] : 0;
}

/** One seven-segment digit. */
export function SegmentDigit ({ value, blink = false })
{
    const pattern = segmentPattern (value);

    return (
        <div className={"seg-digit" + (blink ? " seg-blink" : "")}>
            {segmentRects.map (([x, y, width, height], bit) =>
                <div key={bit} className={"seg" + ((pattern >> bit) & 1 ? " lit" : "")}
                     style={{ left: x, top: y, width, height }} />)}
        </div>);
}

/** Two digits showing a number from 0 to 99, either digit blinking on request. */
export function SegmentDisplay ({ value = 0, blinkOnes = false, blinkAll = false })
{
    return (
        <div className="seven-seg-window">
            <SegmentDigit value={Math.floor (value / 10) % 10} blink={blinkAll} />
            <SegmentDigit value={value % 10} blink={blinkOnes || blinkAll} />
        </div>);
}
