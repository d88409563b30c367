// Keeps the support library a real archive while it is mostly headers.
