// Speech output shared by the translate, translation models and speech pages.
export * from "./languages";
export * from "./voices";
