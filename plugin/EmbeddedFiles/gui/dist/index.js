// Stand-in until the editor page arrives: a plain front panel that shows the program number
// in the seven-segment font and follows the patch's parameters.
const fontFace = new FontFace ("DSEG7", "url(./DSEG7ClassicMini-Bold.woff2)");

export default function createPatchView (connection)
{
    const panel = document.createElement ("div");
    panel.style.cssText = "width:956px;height:161px;background:#1d2330;color:#e8b04a;display:flex;align-items:center;gap:24px;padding:0 24px;box-sizing:border-box;font-family:sans-serif";

    const logo = document.createElement ("img");
    logo.src = connection.getResourceAddress ("gui/dist/panel-logo.png");
    logo.style.height = "48px";

    const display = document.createElement ("div");
    display.style.cssText = "font-family:DSEG7,monospace;font-size:48px;min-width:80px";
    display.textContent = "00";

    panel.append (logo, display);

    fontFace.load().then ((face) => document.fonts.add (face)).catch (() => {});

    connection.addParameterListener ("program", (value) => { display.textContent = String (Math.round (value)).padStart (2, "0"); });
    connection.requestParameterValue ("program");
    return panel;
}
