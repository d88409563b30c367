// Toolbar and overlay icons, drawn in a 24 x 24 space with the current text colour.

/** A valve (vacuum tube) outline. */
export function ValveIcon ()
{
    return (
        <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round">
            <path d="M8 17V8a4 4 0 0 1 8 0v9" />
            <path d="M7 17h10v2H7z" />
            <path d="M9 19v3M12 19v3M15 19v3" />
            <path d="M10 14V9.5h4V14" />
            <path d="M10 11.5h4" />
        </svg>);
}

/** A question mark in a circle. */
export function HelpIcon ()
{
    return (
        <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round">
            <circle cx="12" cy="12" r="9.5" />
            <path d="M9.3 9.2a2.8 2.8 0 0 1 5.4 1c0 1.9-2.7 2.4-2.7 4.1" />
            <circle cx="12" cy="17.3" r="0.6" fill="currentColor" />
        </svg>);
}

/** An "i" in a circle. */
export function InfoIcon ()
{
    return (
        <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round">
            <circle cx="12" cy="12" r="9.5" />
            <path d="M12 11v6" />
            <circle cx="12" cy="7.6" r="0.6" fill="currentColor" />
        </svg>);
}

/** A cross, for closing. */
export function CrossIcon ()
{
    return (
        <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round">
            <path d="M6 6l12 12M18 6L6 18" />
        </svg>);
}
