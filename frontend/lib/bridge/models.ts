import { invoke, opt } from "./core";

export function sherpa_onnx_get_models<T = unknown>(): Promise<T> {
  return invoke("sherpa_onnx_get_models");
}

export function sherpa_onnx_load_model<T = unknown>(modelName: string): Promise<T> {
  return invoke("sherpa_onnx_load_model", { modelName });
}

export function sherpa_onnx_get_models_directory<T = unknown>(): Promise<T> {
  return invoke("sherpa_onnx_get_models_directory");
}

export function set_models_directory_custom<T = unknown>(dir: string): Promise<T> {
  return invoke("set_models_directory_custom", { dir });
}

export function get_downloadable_models<T = unknown>(): Promise<T> {
  return invoke("get_downloadable_models");
}

export function download_model<T = unknown>(modelId: string, sourceIndex?: number | null): Promise<T> {
  return invoke("download_model", { modelId, sourceIndex: opt(sourceIndex) });
}

export function cancel_model_download<T = unknown>(modelId: string): Promise<T> {
  return invoke("cancel_model_download", { modelId });
}

export function delete_model<T = unknown>(modelId: string): Promise<T> {
  return invoke("delete_model", { modelId });
}

export function clear_all_model_backends<T = unknown>(): Promise<T> {
  return invoke("clear_all_model_backends");
}

/** `lang`: the interface language, in which the dialog names its filter. */
export function import_model_file<T = unknown>(modelId: string, lang?: string | null): Promise<T> {
  return invoke("import_model_file", { modelId, lang: opt(lang) });
}

export function import_model_folder<T = unknown>(modelId: string): Promise<T> {
  return invoke("import_model_folder", { modelId });
}
