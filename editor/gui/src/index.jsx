import { createRoot } from "react-dom/client";
import { FrontPanel } from "./FrontPanel.jsx";
import { styleSheet } from "./styles.js";

/** Makes the front panel view for a patch connection: a container holding its style sheet and the panel. */
export default function createFrontPanelView (connection)
{
    const container = document.createElement ("div");
    const style = document.createElement ("style");
    const panel = document.createElement ("div");

    style.textContent = styleSheet;
    container.append (style, panel);

    createRoot (panel).render (
        <FrontPanel connection={connection} logoAddress={connection.getResourceAddress ("gui/dist/panel-logo.png")} />);

    return container;
}
