// Entry of the stand-alone page: bundled into the single inline script of its HTML file.
export {};
