import { OverlayPanel } from "./OverlayPanel.jsx";
import { scaleChoices } from "./displayScale.js";

export const productName = "TWL-II";
export const productVersion = "0.1.1";
export const makerAddress = "https://ostraveldsp.example";

const creditLine = "All product names are trademarks of their respective owners. "
                 + "Ostravel DSP is not affiliated with, endorsed by or sponsored by them.";

/** The About overlay: product, version, the maker's site, and the display scale chooser. */
export function AboutPanel ({ isOpen, onClose, onOpenUrl, uiScale, onSetUiScale })
{
    const onLinkClick = (event) =>
    {
        event.preventDefault();
        event.stopPropagation();
        onOpenUrl?.(makerAddress);
    };

    return (
        <OverlayPanel isOpen={isOpen} onClose={onClose} title={"About " + productName}>
            <div className="about-row">
                <div className="about-info">
                    <div className="about-product">{"Ostravel DSP " + productName}</div>
                    <div className="about-version">{"Version " + productVersion}</div>
                    <a className="about-link" href={makerAddress} onClick={onLinkClick}>{makerAddress}</a>
                    <div className="about-divider" />
                    <div className="about-credit">{creditLine}</div>
                </div>
                <div className="about-scale">
                    <div className="about-scale-caption">Display</div>
                    <div className="about-scale-buttons">
                        {scaleChoices.map (choice =>
                            <button type="button" key={choice.text}
                                    className={"scale-button" + (choice.value === uiScale ? " active" : "")}
                                    onClick={() => onSetUiScale?.(choice.value)}>
                                {choice.text}
                            </button>)}
                    </div>
                </div>
            </div>
        </OverlayPanel>);
}
