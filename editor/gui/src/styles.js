// The page's whole style sheet, put into the page as one style element. Sizes are CSS pixels
// before the display scale.

// Grey fractal noise, stepped into two faint alpha bands, laid over the panel as a texture.
const noiseTexture = "data:image/svg+xml," + encodeURIComponent (
    "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300'>"
    + "<filter id='n'>"
    + "<feTurbulence type='fractalNoise' baseFrequency='0.35' numOctaves='3' stitchTiles='stitch'/>"
    + "<feColorMatrix type='saturate' values='0'/>"
    + "<feComponentTransfer><feFuncA type='discrete' tableValues='0 0 0 0 0.4 0 0 0.3 0 0'/></feComponentTransfer>"
    + "</filter>"
    + "<rect width='100%' height='100%' filter='url(#n)'/>"
    + "</svg>");

const panelStyles = `
.app-wrapper {
    position: relative;
    width: 956px;
    display: flex;
    flex-direction: column;
    overflow: hidden;
    border-radius: 4px;
}

.app {
    position: relative;
    width: 956px;
    height: 131px;
    display: flex;
    flex-direction: row;
    align-items: center;
    justify-content: space-evenly;
    background:
        linear-gradient(90deg, rgba(255,255,255,0) 0%, rgba(255,255,255,0.02) 55%,
                        rgba(255,255,255,0.06) 66%, rgba(255,255,255,0.02) 78%, rgba(255,255,255,0) 100%),
        linear-gradient(180deg, rgba(255,255,255,0.05) 0%, rgba(0,0,0,0.12) 100%),
        #111113;
    font-family: Helvetica, Arial, sans-serif;
    user-select: none;
    -webkit-user-select: none;
    border-radius: 4px;
    border-top: 1px solid rgba(255,255,255,0.08);
    border-left: 1px solid rgba(255,255,255,0.04);
    border-right: 1px solid rgba(0,0,0,0.3);
    border-bottom: 1px solid rgba(0,0,0,0.4);
    box-shadow: inset 0 1px 0 rgba(255,255,255,0.05), inset 0 -1px 0 rgba(0,0,0,0.3),
                0 2px 8px rgba(0,0,0,0.6);
}

.app::before {
    content: "";
    position: absolute;
    inset: 0;
    background-image: url("${noiseTexture}");
    background-size: 300px 300px;
    opacity: 0.15;
    pointer-events: none;
    border-radius: inherit;
}

.app > * {
    position: relative;
}

.group {
    display: flex;
    flex-direction: column;
    align-items: center;
    flex-shrink: 0;
}

.logo {
    max-width: 200px;
    object-fit: contain;
    opacity: 0.85;
}

.knobs-wrap {
    display: flex;
    flex-direction: row;
    gap: 5px;
}

.knob-label {
    font-size: 9px;
    color: #999;
    text-transform: uppercase;
    letter-spacing: 1px;
    font-weight: 500;
    font-style: italic;
    margin-bottom: 1px;
}

.leds-wrap {
    display: flex;
    flex-direction: column;
    gap: 23px;
}

.display-group {
    cursor: ns-resize;
    touch-action: none;
}

.display-caption {
    font-size: 6px;
    color: #999;
    text-align: center;
    margin-top: 2px;
    letter-spacing: 0.4px;
    text-transform: uppercase;
    user-select: none;
    -webkit-user-select: none;
}

.prog-name-bar {
    margin-bottom: 8px;
}

.prog-name {
    width: 198px;
    font-size: 10px;
    color: #ff3333;
    text-align: center;
    white-space: nowrap;
    overflow: hidden;
    text-overflow: ellipsis;
    background: #0a0000;
    border: 1px solid #2a2020;
    border-radius: 2px;
    padding: 4px 8px;
}

.keypad-gap {
    height: 6px;
}

.cat-row {
    display: flex;
    flex-direction: row;
    height: 8px;
    gap: 6px;
}

.cat-row-top {
    margin-bottom: 1px;
}

.cat-row-bot {
    margin-top: 4px;
}

.cat-spacer {
    width: 28px;
    flex-shrink: 0;
}

.cat-label {
    display: flex;
    align-items: center;
    justify-content: center;
    gap: 4px;
    font-size: 6px;
    line-height: 8px;
    color: #999;
    text-transform: uppercase;
    letter-spacing: 0.4px;
    text-align: center;
    white-space: nowrap;
    flex-shrink: 0;
}

.cat-line {
    flex: 1;
    height: 1px;
    background: #999;
}
`;

const controlStyles = `
.knob {
    display: flex;
    flex-direction: column;
    align-items: center;
}

.knob-box {
    position: relative;
    cursor: grab;
    touch-action: none;
}

.knob-box.dragging {
    cursor: grabbing;
}

.knob-box > * {
    position: absolute;
}

.knob-well {
    border-radius: 50%;
    background: radial-gradient(circle, #080808 60%, #121212 100%);
}

.led-group {
    display: flex;
    flex-direction: column;
    align-items: center;
    gap: 1px;
}

.led {
    width: 7px;
    height: 7px;
    border-radius: 50%;
    border: 1px solid #444;
}

.led-label {
    font-size: 6px;
    color: #888;
    text-transform: uppercase;
    letter-spacing: 0.6px;
}

.seven-seg-window {
    display: inline-flex;
    flex-direction: row;
    gap: 4px;
    padding: 12px;
    background: #0a0000;
    border: 2px solid #2a2020;
    border-radius: 3px;
    box-shadow: inset 0 1px 4px rgba(0,0,0,0.6);
}

.seg-digit {
    position: relative;
    display: inline-block;
    width: 18px;
    height: 30px;
}

.seg {
    position: absolute;
    border-radius: 1px;
    background: #330000;
}

.seg.lit {
    background: #ff1a1a;
    box-shadow: 0 0 3px rgba(255,26,26,0.6);
}

.seg-blink {
    animation: seg-blink 0.5s step-end infinite;
}

@keyframes seg-blink {
    0% { opacity: 1; }
    50% { opacity: 0; }
}

.btn-row {
    display: flex;
    flex-direction: row;
    gap: 6px;
}

.panel-btn {
    width: 28px;
    height: 28px;
    border: none;
    border-radius: 3px;
    background: linear-gradient(180deg, #222225 0%, #161618 100%);
    color: #ccc;
    font-family: inherit;
    font-size: 9px;
    font-weight: 600;
    text-transform: uppercase;
    line-height: 28px;
    text-align: center;
    padding: 0;
    cursor: pointer;
    box-shadow: inset 0 1px 0 rgba(255,255,255,0.08), 0 0 0 1px #050505,
                0 0 0 2px #1a1a1c, 0 1px 3px 2px rgba(0,0,0,0.6);
}

.panel-btn:hover {
    background: linear-gradient(180deg, #2a2a2e 0%, #1c1c1f 100%);
}

.panel-btn:active {
    background: linear-gradient(180deg, #121214 0%, #18181a 100%);
    box-shadow: inset 0 1px 3px rgba(0,0,0,0.8), 0 0 0 1px #050505,
                0 0 0 2px #1a1a1c, 0 1px 2px 1px rgba(0,0,0,0.5);
}

.panel-btn-func {
    font-size: 6px;
    color: #ff6633;
}

.panel-btn-active {
    color: #ff4422;
    box-shadow: inset 0 1px 0 rgba(255,255,255,0.08), 0 0 0 1px #050505,
                0 0 0 2px #1a1a1c, 0 0 8px rgba(255,68,34,0.3);
}
`;

const toolbarStyles = `
.toolbar {
    height: 30px;
    display: flex;
    flex-direction: row;
    align-items: center;
    gap: 6px;
    padding: 0 10px;
    background: linear-gradient(180deg, #333 0%, #222 100%);
    border-bottom: 1px solid #111;
}

.toolbar-spacer {
    flex: 1;
}

.vintage-button, .help-button, .info-button {
    display: flex;
    align-items: center;
    justify-content: center;
    background: transparent;
    border: none;
    padding: 4px;
    border-radius: 4px;
    color: #888;
    cursor: pointer;
    transition: color 0.15s, background-color 0.15s;
}

.vintage-button {
    color: #555;
}

.vintage-button svg, .help-button svg, .info-button svg {
    width: 18px;
    height: 18px;
}

.vintage-button:hover, .help-button:hover, .info-button:hover {
    color: #ccc;
    background: rgba(255,255,255,0.1);
}

.vintage-button.active {
    color: #f0a830;
}

.vintage-button.active:hover {
    color: #ffc040;
}
`;

const overlayStyles = `
.overlay-panel {
    position: absolute;
    top: 0;
    left: 50%;
    transform: translateX(-50%);
    min-width: 200px;
    background: rgba(34, 34, 34, 0.98);
    border: 1px solid #555;
    border-radius: 4px;
    z-index: 1000;
    box-shadow: 0 4px 12px rgba(0,0,0,0.5);
    font-family: Helvetica, Arial, sans-serif;
    outline: none;
}

.overlay-header {
    display: flex;
    flex-direction: row;
    align-items: center;
    justify-content: space-between;
    padding: 6px 10px;
    background: linear-gradient(180deg, #3a3a3a 0%, #2a2a2a 100%);
    border-bottom: 1px solid #444;
    border-radius: 4px 4px 0 0;
}

.overlay-title {
    color: #ccc;
    font-size: 11px;
    font-weight: bold;
}

.overlay-close {
    display: flex;
    align-items: center;
    justify-content: center;
    background: transparent;
    border: none;
    color: #888;
    padding: 2px;
    border-radius: 3px;
    cursor: pointer;
}

.overlay-close:hover {
    color: #ccc;
    background: rgba(255,255,255,0.1);
}

.overlay-close svg {
    width: 14px;
    height: 14px;
}

.overlay-content {
    padding: 10px 12px;
}
`;

const aboutStyles = `
.about-row {
    display: flex;
    flex-direction: row;
    gap: 16px;
}

.about-info {
    flex: 1;
    display: flex;
    flex-direction: column;
}

.about-product {
    color: white;
    font-size: 12px;
    font-weight: bold;
}

.about-version {
    color: #999;
    font-size: 10px;
    margin-top: 1px;
}

.about-link {
    color: #8cf;
    font-size: 10px;
    text-decoration: none;
}

.about-link:hover {
    text-decoration: underline;
}

.about-divider {
    height: 1px;
    background: #444;
    margin: 8px 0;
}

.about-credit {
    color: #777;
    font-size: 9px;
    margin-top: 2px;
    max-width: 260px;
}

.about-scale {
    display: flex;
    flex-direction: column;
    gap: 4px;
    border-left: 1px solid #444;
    padding-left: 12px;
}

.about-scale-caption {
    color: #888;
    font-size: 9px;
    text-transform: uppercase;
    margin-bottom: 2px;
}

.about-scale-buttons {
    display: flex;
    flex-direction: column;
    gap: 4px;
}

.scale-button {
    background: #333;
    border: 1px solid #555;
    color: #aaa;
    font-family: inherit;
    font-size: 10px;
    padding: 3px 8px;
    border-radius: 3px;
    cursor: pointer;
    transition: background-color 0.15s, color 0.15s, border-color 0.15s;
}

.scale-button:hover {
    background: #444;
    color: #ddd;
}

.scale-button.active {
    background: #4a4a5a;
    border-color: #88a;
    color: white;
}
`;

/** The page's style sheet: panel, controls, toolbar, overlay and About rules in one text. */
export const styleSheet = [panelStyles, controlStyles, toolbarStyles, overlayStyles, aboutStyles].join ("\n");
